// Counts heap allocations, frees and lock acquisitions made by module code:
// whatever happens while semhost::InModuleCode() holds. Where the C runtime
// is shared with the module (Linux), the program's own allocator entry points
// are replaced (malloc, calloc, realloc, free, posix_memalign, aligned_alloc,
// memalign, and with them operator new and delete), or the sanitizer's
// allocator reports to us; a Windows module carries its own runtime, so
// Watch() patches its import address table instead (the C runtime's heap
// functions, KERNEL32's Heap* and lock functions).
#pragma once

#include <cstdint>

// Whether AddressSanitizer or ThreadSanitizer serves the heap (GCC and clang
// say it differently). ThreadSanitizer also watches the locks itself, so the
// lock hook stands aside for it.
#if defined(__SANITIZE_ADDRESS__)
#define SE_ALLOC_HOOK_SANITIZER 1
#elif defined(__SANITIZE_THREAD__)
#define SE_ALLOC_HOOK_SANITIZER 1
#define SE_ALLOC_HOOK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SE_ALLOC_HOOK_SANITIZER 1
#elif __has_feature(thread_sanitizer)
#define SE_ALLOC_HOOK_SANITIZER 1
#define SE_ALLOC_HOOK_TSAN 1
#endif
#endif

namespace semhost {
class Plugin;
}

namespace semhost::alloc_hook {

struct Counts {
  uint64_t allocations = 0;  // malloc, calloc, realloc, aligned forms, new, HeapAlloc...
  uint64_t bytes = 0;        // asked for by those allocations
  uint64_t frees = 0;
  uint64_t locks = 0;  // mutexes and critical sections taken
};

// Makes the plug-in's heap visible to the counters where that takes work
// (Windows) and says whether it is: false where this build cannot see it.
bool Watch(const Plugin &plugin);

// What module code did since the last Reset().
Counts Read();
void Reset();
// Bytes allocated and not yet freed: by the whole program where the runtime
// is shared, by watched modules on Windows. For leak checks around whole
// lifecycles.
int64_t LiveBytes();

// The counters, for the platform parts of the hook.
namespace detail {
void Allocated(uint64_t bytes_asked, int64_t bytes_held);
void Freed(int64_t bytes_held);
void Locked();
}  // namespace detail

}  // namespace semhost::alloc_hook
