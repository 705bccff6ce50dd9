// Programming-error checks with fixed messages. Active when SE_CONTRACTS is
// defined non-zero (debug and test builds); a broken contract prints its
// message and stops the process, as an assert would.
#pragma once

#if defined(SE_CONTRACTS) && SE_CONTRACTS
#include <cstdio>
#include <cstdlib>
#define SE_CONTRACT(cond, message)                                                                   \
  do {                                                                                               \
    if (!(cond)) {                                                                                   \
      std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", message, __FILE__, __LINE__); \
      std::fflush(stderr);                                                                           \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (0)
#else
#define SE_CONTRACT(cond, message) ((void)0)
#endif
