// The sample rate changed on an open instance, between blocks, as a host
// does when the user picks another audio device.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "host/validator/check_support.h"
#include "host/validator/session_script.h"

namespace semhost::check {

namespace {

constexpr int kBlock = 128;
constexpr int kBlocks = 300;
// From 1 kHz to 768 kHz, fractional ones among them.
const float kRates[] = {1000.0f,  1234.5f,   8000.0f,   11025.0f,  22050.0f,  32000.0f,  44099.5f,  48000.0f, 88200.0f,
                        96000.0f, 176400.0f, 192000.0f, 352800.0f, 384000.0f, 705600.0f, 768000.0f, 47999.98f};
const uint32_t kMarker = 0x7FC0DEADu;  // what the host leaves in an output before a block

void FillOutputs(AudioInstance &a) {
  float marker;
  std::memcpy(&marker, &kMarker, sizeof marker);
  for (const auto &p : a.Pins())
    if (p.audio_number >= 0 && p.direction == DR_OUT && p.data_type == DT_FSAMPLE && a.Buffer(p.audio_number))
      std::fill(a.Buffer(p.audio_number), a.Buffer(p.audio_number) + a.BlockSize(), marker);
}

std::string Unwritten(AudioInstance &a) {
  for (const auto &p : a.Pins()) {
    if (p.audio_number < 0 || p.direction != DR_OUT || p.data_type != DT_FSAMPLE || !a.Buffer(p.audio_number)) continue;
    for (int i = 0; i < a.BlockSize(); ++i)
      if (Bits(a.Buffer(p.audio_number)[i]) == kMarker)
        return "output \"" + p.name + "\" sample " + std::to_string(i) + " was left unwritten";
  }
  return {};
}

std::string RateText(float rate) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f Hz", static_cast<double>(rate));
  return b;
}

// One random session run three times: at 44,100 Hz, at 96,000 Hz, and with
// the rate changed between blocks through rates from 1 kHz to 768 kHz. Every
// output sample must be written at every rate. Where the two constant rates
// give the same (the module's outputs do not depend on the rate), the one
// whose rate changes must give it too, bit for bit, MIDI Out and announced
// states included, with as many sleep requests: a rate change breaks nothing.
Result RateChange(const Context &c) {
  const Plugin p(c.plugin);
  HostConfig at44;
  at44.block_size = kBlock;
  HostConfig at96 = at44;
  at96.sample_rate = 96000.0f;
  Session fixed(p, at44, true), other(p, at96, true), moving(p, at44, true);
  for (Session *s : {&fixed, &other, &moving}) s->Open();
  SessionScript script(c.seed, kBlock);
  std::mt19937 rng(static_cast<uint32_t>(c.seed) ^ 0x5EEDu);
  float rate = at44.sample_rate;
  uint32_t changed_at = 0;
  bool depends = false;
  int changes = 0;
  for (int block = 0; block < kBlocks; ++block) {
    if (block > 0 && rng() % 4 == 0) {
      rate = kRates[rng() % std::size(kRates)];
      changed_at = moving.Audio().Clock();
      moving.Audio().Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
      ++changes;
    }
    FillOutputs(moving.Audio());
    script.Block({&fixed, &other, &moving});
    const std::string unwritten = Unwritten(moving.Audio());
    Expect(unwritten.empty(), unwritten + " at " + RateText(rate) + " (block " + std::to_string(block) + ")");
    if (!depends) depends = !FirstDifference(fixed, other, kBlock).empty();
    const std::string differs = depends ? std::string() : FirstDifference(moving, fixed, kBlock);
    for (Session *s : {&fixed, &other, &moving}) s->Audio().ForgetSent();
    if (differs.empty()) continue;
    Fail("after the rate changed to " + RateText(rate) + " at clock " + std::to_string(changed_at) + ": " + differs +
         " at a constant 44100 Hz, though 44100 and 96000 Hz from the start give the same (block " +
         std::to_string(block) + ", seed " + std::to_string(c.seed) + ")");
  }
  if (depends)
    return {Status::Passed,
            "outputs depend on the rate: held to writing every sample at " + std::to_string(changes) + " rate changes"};
  Expect(moving.Audio().Stats().sleep_requests == fixed.Audio().Stats().sleep_requests,
         "sleep requests: " + std::to_string(moving.Audio().Stats().sleep_requests) + " with the rate changing, " +
             std::to_string(fixed.Audio().Stats().sleep_requests) + " at a constant rate");
  return {Status::Passed, std::to_string(changes) + " rate changes from 1000 to 768000 Hz changed nothing"};
}

}  // namespace

std::vector<Check> RateChecks() {
  return {
      {"rate.change", "the sample rate changed between blocks of an open instance, 1 kHz to 768 kHz", &RateChange},
  };
}

}  // namespace semhost::check
