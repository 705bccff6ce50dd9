// The module's calls into the host. Every half's callback holds each call to
// its rules during every check (module_call_faults.h); this check gives the
// module a workout of its own for them: both halves, blocks of 1 to 1024
// samples, MIDI In, settings at and past their limits, presses and drags.
#include "host/core/module_call_faults.h"
#include "host/validator/check_support.h"
#include "host/validator/session_script.h"

namespace semhost::check {

namespace {

Result HostCalls(const Context &c) {
  const Plugin p(c.plugin);
  uint64_t blocks = 0;
  for (int block : {1, 17, 64, 1024}) {
    HostConfig config;
    config.block_size = block;
    Session s(p, config, true);
    s.Open();
    std::mt19937 rng(static_cast<uint32_t>(c.seed) + static_cast<uint32_t>(block));
    Exercise(s, rng, 4);
    SessionScript script(c.seed + static_cast<uint64_t>(block), block);
    const int rounds = block < 64 ? 2000 : 200;
    for (int round = 0; round < rounds && ModuleCallFaultCount() == 0; ++round) {
      script.Block({&s});
      s.Audio().ForgetSent();
      ++blocks;
    }
  }
  // A call that broke a rule fails this check as it fails any other (RunInProcess).
  return {Status::Passed, std::to_string(blocks) + " blocks of both halves' calls kept the rules"};
}

}  // namespace

std::vector<Check> HostCallChecks() {
  return {
      {"host.calls",
       "the module's calls into the host: opcodes its half has, at legal moments, pins that exist and take them, "
       "clocks inside the block and in order, sizes and pointers that match",
       &HostCalls},
  };
}

}  // namespace semhost::check
