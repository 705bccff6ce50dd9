#include "alloc_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#endif

namespace semhost::alloc_hook {

namespace {
// Plain globals: the host makes one call at a time into a module.
int g_depth = 0;
Counts g_counts;
std::atomic<int64_t> g_live{0};

void *Allocate(std::size_t size) {
  if (size == 0) size = 1;
  void *p = std::malloc(size);
  if (!p) return nullptr;
#if defined(__linux__)
  g_live += static_cast<int64_t>(malloc_usable_size(p));
#endif
  if (g_depth > 0) {
    ++g_counts.allocations;
    g_counts.bytes += size;
  }
  return p;
}

void Free(void *p) {
  if (!p) return;
#if defined(__linux__)
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
#endif
  if (g_depth > 0) ++g_counts.frees;
  std::free(p);
}
}  // namespace

#if defined(__linux__)
bool Available() { return true; }
#else
bool Available() { return false; }  // a Windows .sem carries its own C++ runtime
#endif
void Enter() { ++g_depth; }
void Leave() { --g_depth; }
Counts Read() { return g_counts; }
void Reset() { g_counts = {}; }
int64_t LiveBytes() { return g_live; }

}  // namespace semhost::alloc_hook

using semhost::alloc_hook::Allocate;
using semhost::alloc_hook::Free;

void *operator new(std::size_t n) {
  if (void *p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
  if (void *p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return Allocate(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return Allocate(n); }
void operator delete(void *p) noexcept { Free(p); }
void operator delete[](void *p) noexcept { Free(p); }
void operator delete(void *p, std::size_t) noexcept { Free(p); }
void operator delete[](void *p, std::size_t) noexcept { Free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Free(p); }

#if defined(__linux__)
// Locks a module takes inside its calls: the program exports this
// pthread_mutex_lock, modules bind to it, and it forwards to the C library's.
// The forward is looked up before main, while nothing else runs.
namespace {
using LockFn = int (*)(pthread_mutex_t *);
LockFn g_real_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t *m) {
  if (semhost::alloc_hook::g_depth > 0) ++semhost::alloc_hook::g_counts.locks;
  if (!g_real_lock) g_real_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return g_real_lock(m);
}
#endif
