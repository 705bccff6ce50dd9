#include <atomic>

#include "host/core/module_calls.h"
#include "host/validator/alloc_hook.h"

namespace semhost::alloc_hook {

namespace {
// Atomics with relaxed order: an allocator may be entered from any thread,
// and module calls are one at a time anyway.
std::atomic<uint64_t> g_allocations{0}, g_bytes{0}, g_frees{0}, g_locks{0};
std::atomic<int64_t> g_live{0};
}  // namespace

namespace detail {

void Allocated(uint64_t bytes_asked, int64_t bytes_held) {
  g_live.fetch_add(bytes_held, std::memory_order_relaxed);
  if (!InModuleCode()) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(bytes_asked, std::memory_order_relaxed);
}

void Freed(int64_t bytes_held) {
  g_live.fetch_sub(bytes_held, std::memory_order_relaxed);
  if (InModuleCode()) g_frees.fetch_add(1, std::memory_order_relaxed);
}

void Locked() {
  if (InModuleCode()) g_locks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

Counts Read() {
  return {g_allocations.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed),
          g_frees.load(std::memory_order_relaxed), g_locks.load(std::memory_order_relaxed)};
}

void Reset() {
  g_allocations = 0;
  g_bytes = 0;
  g_frees = 0;
  g_locks = 0;
}

int64_t LiveBytes() { return g_live.load(std::memory_order_relaxed); }

}  // namespace semhost::alloc_hook
