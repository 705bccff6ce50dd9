// Counts heap allocations and lock acquisitions made by module code. The
// counting itself lives in alloc_hook.cpp, which replaces the global
// operator new family (and, on Linux, pthread_mutex_lock) of the program
// that links it; modules loaded by that program resolve to these on
// platforms with a shared C++ runtime (ELF). Elsewhere nothing is counted
// and Available() says so.
#pragma once

#include <cstdint>

namespace semhost::alloc_hook {

struct Counts {
  uint64_t allocations = 0;
  uint64_t bytes = 0;  // allocated while counting
  uint64_t frees = 0;
  uint64_t locks = 0;
};

// Whether this program counts at all (the hook is linked and the platform
// routes module allocations here).
bool Available();
// Counting is on while a module call is under way and off during the host's
// own callbacks; AudioInstance switches it. Nested scopes stack.
void Enter();
void Leave();
Counts Read();
void Reset();
// Bytes allocated and not yet freed, over every allocation of the program
// (for leak checks around whole lifecycles).
int64_t LiveBytes();

}  // namespace semhost::alloc_hook
