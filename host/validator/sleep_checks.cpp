// Sleep: a module that asks the host to stop calling it promises that
// calling it on would change nothing until the next event.
#include <algorithm>

#include "host/validator/check_support.h"
#include "host/validator/session_script.h"

namespace semhost::check {

namespace {

constexpr int kBlock = 256;
constexpr int kBlocks = 400;

// Where each sample output stands, by the states the module announced: an
// output announced PIN_IDLE or PIN_CHANGED_ONCE at clock t is still from t
// on, holding the value of its sample at t until its next announcement.
struct Stillness {
  struct Output {
    int pin;
    std::string name;
    bool still = false;
    uint32_t since = 0;
    uint32_t bits = 0;
  };
  std::vector<Output> outputs;

  explicit Stillness(const AudioInstance &a) {
    for (const auto &p : a.Pins())
      if (p.audio_number >= 0 && p.direction == DR_OUT && p.data_type == DT_FSAMPLE)
        outputs.push_back({p.audio_number, p.name});
  }

  // The block of `count` samples just run; empty when every still output held.
  std::string Check(AudioInstance &a, int count) {
    const uint32_t start = a.Clock() - static_cast<uint32_t>(count);
    for (Output &o : outputs) {
      const float *b = a.Buffer(o.pin);
      for (int i = 0; b && i < count; ++i) {
        const uint32_t clock = start + static_cast<uint32_t>(i);
        for (const auto &s : a.StatesSent())
          if (s.pin == o.pin && s.clock == clock) {
            o.still = s.state != PIN_STREAMING;
            o.since = clock;
            o.bits = Bits(b[i]);
          }
        if (o.still && Bits(b[i]) != o.bits)
          return "output \"" + o.name + "\", announced still at clock " + std::to_string(o.since) + " (holding " +
                 Hex(o.bits) + "), is " + std::to_string(b[i]) + " (" + Hex(Bits(b[i])) + ") at clock " +
                 std::to_string(clock) + " with no announcement between";
      }
    }
    return {};
  }
};

// One random session (inputs that stream and step, settings, MIDI In, presses)
// run twice: by a host that stops calling the module when it asks to sleep
// and wakes it with the next event, as `run` does, and by one that keeps
// calling it. Every output sample, MIDI Out message and announced state must
// be equal, and an output the module announced as still must hold its value.
Result SleepHonoured(const Context &c) {
  const Plugin p(c.plugin);
  HostConfig honours;
  honours.block_size = kBlock;
  HostConfig keeps = honours;
  keeps.honour_sleep = false;
  Session a(p, honours, true), b(p, keeps, true);
  a.Open();
  b.Open();
  SessionScript script(c.seed, kBlock);
  Stillness still(b.Audio());
  for (int block = 0; block < kBlocks; ++block) {
    const uint64_t asleep_before = a.Audio().Stats().sleep_requests;
    script.Block({&a, &b});
    const std::string moved = still.Check(b.Audio(), kBlock);
    Expect(moved.empty(), moved +
                              " (with a host that keeps calling; the rule: an output announced PIN_IDLE or "
                              "PIN_CHANGED_ONCE holds the value it has at that clock until its next announcement)");
    const std::string differs = FirstDifference(a, b, kBlock);
    a.Audio().ForgetSent();
    b.Audio().ForgetSent();
    Expect(differs.empty(), "stopping calls when the module asks to sleep changes what it gives: " + differs +
                                " (the host that stops calling first, seed " + std::to_string(c.seed) + ", block " +
                                std::to_string(block) + (asleep_before ? ", after a sleep request" : "") + ")");
  }
  const uint64_t requests = a.Audio().Stats().sleep_requests;
  if (requests == 0) return {Status::Passed, "the module never asked to sleep"};
  return {Status::Passed, std::to_string(requests) +
                              " sleep requests; a host that keeps calling gives the same outputs over " +
                              std::to_string(kBlock * kBlocks) + " samples"};
}

}  // namespace

std::vector<Check> SleepChecks() {
  return {
      {"sleep.honoured", "a host that stops calling a sleeping module gives what one that keeps calling gives",
       &SleepHonoured},
  };
}

}  // namespace semhost::check
