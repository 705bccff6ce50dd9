// The program's own allocator entry points, forwarding to glibc's and
// counting. A module loaded by this program binds to them (the program
// exports them), so whatever it allocates, from C or C++, is seen here.
// Under AddressSanitizer the sanitizer owns these names; see
// alloc_hook_sanitizer.cpp.
#include "host/validator/alloc_hook.h"

#if defined(__linux__) && !defined(SE_ALLOC_HOOK_SANITIZER)

#include <errno.h>
#include <malloc.h>

#include <cstddef>

#include "host/validator/alloc_hook.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

namespace hook = semhost::alloc_hook::detail;

int64_t Held(void *p) { return p ? static_cast<int64_t>(malloc_usable_size(p)) : 0; }

void *Counted(void *p, size_t asked) {
  if (p) hook::Allocated(asked, Held(p));
  return p;
}

bool PowerOfTwo(size_t v) { return v && !(v & (v - 1)); }

}  // namespace

namespace semhost::alloc_hook {
bool Watch(const Plugin &) { return true; }  // the runtime is shared: nothing to patch
}  // namespace semhost::alloc_hook

extern "C" {

void *malloc(size_t n) { return Counted(__libc_malloc(n), n); }

void *calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size), count * size); }

void *realloc(void *p, size_t n) {
  const int64_t before = Held(p);
  void *q = __libc_realloc(p, n);
  if (!q && n) return nullptr;  // the old block stays
  if (p) hook::Freed(before);
  return Counted(q, n);
}

void free(void *p) {
  if (!p) return;
  hook::Freed(Held(p));
  __libc_free(p);
}

void *memalign(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n), n); }

void *aligned_alloc(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n), n); }

int posix_memalign(void **out, size_t alignment, size_t n) {
  if (!PowerOfTwo(alignment) || alignment % sizeof(void *) != 0) return EINVAL;
  void *p = Counted(__libc_memalign(alignment, n), n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

#endif
