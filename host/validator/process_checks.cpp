// Process calls and events: every rate and block size, outputs fully
// written, inputs untouched, events at every offset.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// A denormal output sample slows every module that takes it on (their
// arithmetic on it runs through microcode), so one the module made (its
// input at that sample is no denormal) is warned of, with the first one's
// place and the input that gave it; empty when there is none.
std::string FirstDenormal(AudioInstance &a, const std::vector<int> &outs, const std::vector<int> &ins, int offset,
                          int count) {
  for (int o : outs) {
    const float *b = a.Buffer(o);
    for (int i = offset; i < offset + count; ++i) {
      if (std::fpclassify(b[i]) != FP_SUBNORMAL) continue;
      bool passed_on = false;
      for (int in : ins) passed_on = passed_on || std::fpclassify(a.Buffer(in)[i]) == FP_SUBNORMAL;
      if (passed_on) continue;
      char text[160];
      std::snprintf(text, sizeof text, "output %d sample %d of a %d-sample call is denormal (%g, %s)", o, i, count,
                    static_cast<double>(b[i]), Hex(BitsOf(b[i])).c_str());
      std::string s = text;
      if (!ins.empty()) {
        std::snprintf(text, sizeof text, " for input %g", static_cast<double>(a.Buffer(ins[0])[i]));
        s += text;
      }
      return s;
    }
  }
  return {};
}

Result ProcessGrid(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  const uint32_t kMarker = 0x7FC0DEADu;
  float marker;
  std::memcpy(&marker, &kMarker, 4);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            -1e30f,
                            1e30f,
                            0.0f,
                            -0.0f};
  std::string denormal;  // the first denormal output, for a warning
  for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
    for (int block : {1, 17, 1024, 4096, 0}) {
      HostConfig s;
      s.sample_rate = rate;
      s.block_size = block ? block : 4096;
      AudioInstance a(p, s);
      std::vector<int> ins, outs;
      for (const auto &pin : a.Pins()) {
        if (pin.audio_number < 0 || pin.data_type != DT_FSAMPLE) continue;
        (pin.IsInput() ? ins : outs).push_back(pin.audio_number);
        if (pin.IsInput()) a.ScheduleState(pin.audio_number, PIN_STREAMING, 0);
      }
      std::vector<std::vector<float>> copies(ins.size());
      std::string problem;
      a.after_process = [&](int offset, int count) {
        const std::string guard = a.BrokenGuard();
        if (!guard.empty() && problem.empty()) problem = "a write outside the buffer: " + guard;
        if (denormal.empty()) {
          denormal = FirstDenormal(a, outs, ins, offset, count);
          if (!denormal.empty())
            denormal += " (rate " + std::to_string(static_cast<int>(rate)) + ", block " + std::to_string(block) + ")";
        }
        for (size_t k = 0; k < ins.size(); ++k)
          if (std::memcmp(a.Buffer(ins[k]), copies[k].data(), copies[k].size() * 4) != 0)
            problem = "an input buffer was changed";
        for (int o : outs) {
          const float *b = a.Buffer(o);
          for (int i = offset; i < offset + count; ++i)
            if (std::memcmp(&b[i], &kMarker, 4) == 0)
              problem = "output " + std::to_string(o) + " sample " + std::to_string(i) + " of a " +
                        std::to_string(count) + "-sample call left unwritten";
        }
      };
      a.Open();
      for (int round = 0; round < 6 && problem.empty(); ++round) {
        const int n = block ? block : 1 + static_cast<int>(rng() % 4096);
        for (size_t k = 0; k < ins.size(); ++k) {
          float *b = a.Buffer(ins[k]);
          for (int i = 0; i < s.block_size; ++i)
            b[i] =
                round < 3 ? static_cast<float>(rng() % 2000) / 1000.0f - 1.0f : specials[rng() % std::size(specials)];
          copies[k].assign(b, b + s.block_size);
        }
        for (int o : outs) std::fill(a.Buffer(o), a.Buffer(o) + s.block_size, marker);
        a.RunBlock(n);
      }
      Expect(problem.empty(),
             problem + " (rate " + std::to_string(static_cast<int>(rate)) + ", block " + std::to_string(block) + ")");
    }
  }
  if (!denormal.empty()) return {Status::Warning, denormal};
  return {};
}

// A host may give a module one buffer as both its input and its output
// (in-place processing): element i of the output is then written over
// element i of the input. Two instances run the same calls on the same
// inputs, one with separate buffers and one in place (the k-th sample output
// sharing the k-th sample input's buffer), and must give the same bits.
// Events at random clocks split the blocks into calls from any offset; the
// inputs mix an audio range with infinities, NaN, denormals and values far
// out of any range, where fast paths tend to hand samples to a second pass.
Result ProcessInPlace(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            -1e30f,
                            1e30f,
                            13.0f,
                            -20.0f,
                            0.0f,
                            -0.0f};
  for (int block : {1, 17, 1024, 4096}) {
    HostConfig separate;
    separate.block_size = block;
    HostConfig shared = separate;
    shared.in_place = true;
    AudioInstance a(p, separate), b(p, shared);
    std::vector<int> ins, outs;
    for (const auto &pin : a.Pins()) {
      if (pin.audio_number < 0 || pin.data_type != DT_FSAMPLE) continue;
      (pin.IsInput() ? ins : outs).push_back(pin.audio_number);
    }
    if (ins.empty() || outs.empty()) Skip("no sample input and output");
    for (AudioInstance *x : {&a, &b}) {
      for (int in : ins) x->ScheduleState(in, PIN_STREAMING, 0);
      x->Open();
    }
    std::vector<std::vector<float>> given(ins.size(), std::vector<float>(block));
    for (int round = 0; round < 8; ++round) {
      for (size_t k = 0; k < ins.size(); ++k) {
        for (float &v : given[k])
          v = round % 2 == 0 || rng() % 8 ? static_cast<float>(rng() % 20000) / 10000.0f - 1.0f
                                          : specials[rng() % std::size(specials)];
        std::copy(given[k].begin(), given[k].end(), a.Buffer(ins[k]));
        std::copy(given[k].begin(), given[k].end(), b.Buffer(ins[k]));
      }
      const uint32_t clock = a.Clock();
      for (int split = 1 + static_cast<int>(rng() % 3); split > 0; --split) {
        const uint32_t at = clock + rng() % static_cast<uint32_t>(block);
        a.ScheduleState(ins[0], PIN_STREAMING, at);
        b.ScheduleState(ins[0], PIN_STREAMING, at);
      }
      a.RunBlock(block);
      b.RunBlock(block);
      for (AudioInstance *x : {&a, &b}) {
        const std::string guard = x->BrokenGuard();
        Expect(guard.empty(), std::string("a write outside the buffer ") +
                                  (x == &b ? "in place" : "with separate buffers") + ": " + guard + " (" +
                                  std::to_string(block) + "-sample blocks)");
      }
      for (size_t o = 0; o < outs.size(); ++o) {
        const float *want = a.Buffer(outs[o]), *got = b.Buffer(outs[o]);
        for (int i = 0; i < block; ++i) {
          if (std::memcmp(&want[i], &got[i], 4) == 0) continue;
          uint32_t w, g;
          std::memcpy(&w, &want[i], 4);
          std::memcpy(&g, &got[i], 4);
          const std::string input = o < ins.size() ? " for input " + std::to_string(given[o][i]) : "";
          Fail("output " + std::to_string(outs[o]) + " sample " + std::to_string(i) + " of a " + std::to_string(block) +
               "-sample block is " + Hex(g) + " in place, " + Hex(w) + " with separate buffers" + input);
        }
      }
    }
  }
  return {};
}

Result EventsEverywhere(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostConfig s;
  s.block_size = 64;
  AudioInstance a(p, s);
  a.Open();
  for (int offset = 0; offset < 64; ++offset) {
    for (const auto &pin : a.Pins()) {
      if (pin.audio_number < 0 || !pin.IsInput()) continue;
      const uint32_t at = a.Clock() + static_cast<uint32_t>(offset);
      if (pin.data_type == DT_MIDI_STREAM) {
        // Every kind of channel message on every channel, and system messages.
        for (int status = 0x80; status <= 0xFF; status += (status < 0xF0 ? 0x10 : 1))
          for (int ch = 0; ch < (status < 0xF0 ? 16 : 1); ++ch)
            a.ScheduleMidi(pin.audio_number, static_cast<int32_t>(status | ch | (rng() & 0x7F7F00)), at);
      } else {
        a.ScheduleState(pin.audio_number, static_cast<int>(rng() % 3), at);
      }
    }
    a.RunBlock(64);
  }
  // Settings at their limits and past them.
  for (const auto &pin : a.Pins()) {
    if (!pin.IsInput() || pin.audio_number < 0) continue;
    for (const auto &v : ValuesAtAndBeyondLimits(pin)) {
      a.SetPinValueAt(pin, v, a.Clock() + rng() % 64);
      a.RunBlock(64);
    }
  }
  return {};
}

}  // namespace

std::vector<Check> ProcessChecks() {
  return {
      {"process.grid", "rates x block sizes: every output sample written, inputs untouched, odd inputs", &ProcessGrid},
      {"process.in-place", "one buffer as input and output gives the bits that separate buffers give", &ProcessInPlace},
      {"events.offsets", "events at every offset, MIDI of every kind, settings at their limits", &EventsEverywhere},
  };
}

}  // namespace semhost::check
