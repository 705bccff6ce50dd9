// What module code does with the heap and with locks: nothing left
// allocated after a lifecycle, nothing allocated or locked in real-time calls.
#include "host/core/plugin.h"
#include "host/validator/alloc_hook.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

// Loads the plug-in with its heap in view, or skips the check.
void WatchOrSkip(const Plugin &p) {
  if (!alloc_hook::Watch(p)) Skip("this build cannot see the module's heap");
}

Result Lifecycle(const Context &c) {
  const Plugin p(c.plugin);
  WatchOrSkip(p);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig config;
  config.block_size = 64;
  const auto cycle = [&] {
    Session s(p, config, true);
    s.Open();
    Exercise(s, rng, 2);
  };
  cycle();  // the first cycle may fill caches that stay
  const int64_t before = alloc_hook::LiveBytes();
  for (int i = 0; i < c.cycles; ++i) cycle();
  const int64_t leaked = alloc_hook::LiveBytes() - before;
  Expect(leaked == 0, std::to_string(leaked) + " bytes still allocated after " + std::to_string(c.cycles) + " cycles");
  return {Status::Passed, std::to_string(c.cycles) + " cycles, 0 bytes leaked"};
}

Result RealtimeAllocations(const Context &c) {
  const Plugin p(c.plugin);
  WatchOrSkip(p);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig config;
  config.block_size = 64;
  Session s(p, config, true);
  s.Open();
  alloc_hook::Reset();
  for (int i = 0; i < 20; ++i) Exercise(s, rng, 4);
  const alloc_hook::Counts n = alloc_hook::Read();
  Expect(n.allocations == 0, std::to_string(n.allocations) + " allocations (" + std::to_string(n.bytes) +
                                 " bytes) in process, event and message handlers");
  Expect(n.locks == 0, std::to_string(n.locks) + " locks taken in process, event and message handlers");
  return {Status::Passed, "0 allocations and 0 locks in process, event and message handlers"};
}

}  // namespace

std::vector<Check> HeapChecks() {
  return {
      {"lifecycle.cycles", "create, open, process, close cycles with both halves leak nothing", &Lifecycle},
      {"realtime.allocations", "no heap allocation or lock in process, event and message handlers",
       &RealtimeAllocations},
  };
}

}  // namespace semhost::check
