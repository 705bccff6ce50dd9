// Platforms whose loader gives no way to see a module's heap.
#include "host/validator/alloc_hook.h"

#if !defined(__linux__) && !defined(_WIN32)
namespace semhost::alloc_hook {
bool Watch(const Plugin &) { return false; }
}  // namespace semhost::alloc_hook
#endif
