#include "host/core/module_call_faults.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace semhost {

namespace {

// The first fault's text lives in fixed storage: a check that counts the
// bytes left allocated must not find the host's note among them.
struct Faults {
  std::mutex lock;
  char first[1024] = {};
  std::atomic<uint64_t> count{0};
};

Faults &TheFaults() {
  static Faults faults;
  return faults;
}

}  // namespace

void NoteModuleCallFault(const std::string &what) {
  Faults &f = TheFaults();
  if (f.count.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  const std::lock_guard<std::mutex> hold(f.lock);
  const size_t n = std::min(what.size(), sizeof f.first - 1);
  std::memcpy(f.first, what.data(), n);
  f.first[n] = 0;
}

std::string FirstModuleCallFault() {
  Faults &f = TheFaults();
  const std::lock_guard<std::mutex> hold(f.lock);
  return f.first;
}

uint64_t ModuleCallFaultCount() { return TheFaults().count.load(std::memory_order_acquire); }

void ForgetModuleCallFaults() {
  Faults &f = TheFaults();
  const std::lock_guard<std::mutex> hold(f.lock);
  f.first[0] = 0;
  f.count.store(0, std::memory_order_release);
}

}  // namespace semhost
