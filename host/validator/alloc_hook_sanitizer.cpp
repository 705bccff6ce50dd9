// Under AddressSanitizer the sanitizer's allocator serves malloc, new and
// their kin; it reports every allocation and free to installed hooks.
#include "host/validator/alloc_hook.h"

#if defined(__linux__) && defined(SE_ALLOC_HOOK_SANITIZER)

#include <sanitizer/allocator_interface.h>

#include "host/validator/alloc_hook.h"

namespace {

namespace hook = semhost::alloc_hook::detail;

void OnMalloc(const volatile void *, size_t size) { hook::Allocated(size, static_cast<int64_t>(size)); }

void OnFree(const volatile void *p) {
  if (p) hook::Freed(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void *>(p))));
}

const int g_installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);

}  // namespace

namespace semhost::alloc_hook {
bool Watch(const Plugin &) { return g_installed != 0; }
}  // namespace semhost::alloc_hook

#endif
