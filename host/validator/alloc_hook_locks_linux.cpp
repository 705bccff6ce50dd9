// Locks a module takes inside its calls, whichever allocator serves the heap:
// the program exports its own pthread_mutex_lock, modules bind to it, and it
// counts and forwards to the C library's. (Not under ThreadSanitizer, whose
// own pthread_mutex_lock must see every lock.)
#include "host/validator/alloc_hook.h"

#if defined(__linux__) && !defined(SE_ALLOC_HOOK_TSAN)

#include <dlfcn.h>
#include <pthread.h>

extern "C" int pthread_mutex_lock(pthread_mutex_t *m) {
  using LockFn = int (*)(pthread_mutex_t *);
  static const LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  semhost::alloc_hook::detail::Locked();
  return real(m);
}

#endif
