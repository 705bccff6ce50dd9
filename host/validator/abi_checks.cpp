// What a real 32-bit host may do differently from this one: call the process
// function and the event entry as member functions, and leave the FPU in
// another state.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "host/core/call_forms.h"
#include "host/core/fpu_state.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

// Everything a module gave back in one workout, bit for bit.
struct Trace {
  // Held as bits because float comparison would not do: NaN is unequal to itself, and -0 equals 0.
  std::vector<uint32_t> output_bits;  // every sample written, in call order
  std::vector<MidiSent> midi;
  std::vector<StateSent> states;
  std::vector<const void *> process_entries;  // each process function seen, once
  std::string call_problem;                   // the first broken calling rule, if watched
  // Compares what the module gave out. process_entries and call_problem are left out, as they
  // describe the calls and not the results. std::equal gets both ends of both lists, so a list
  // that is merely longer also counts as different.
  bool operator==(const Trace &o) const {
    auto same_midi = [](const MidiSent &a, const MidiSent &b) {
      return a.clock == b.clock && a.pin == b.pin && a.message == b.message;
    };
    auto same_state = [](const StateSent &a, const StateSent &b) {
      return a.clock == b.clock && a.pin == b.pin && a.state == b.state;
    };
    return output_bits == o.output_bits &&
           std::equal(midi.begin(), midi.end(), o.midi.begin(), o.midi.end(), same_midi) &&
           std::equal(states.begin(), states.end(), o.states.begin(), o.states.end(), same_state);
  }
};

// Inputs that reach every path of a conversion: ordinary values, the ends of
// the float range, subnormals, infinities and NaN.
float WorkoutSample(std::mt19937 &rng) {
  static const float kOdd[] = {std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               1e-39f,
                               -1e-39f,
                               std::numeric_limits<float>::min(),
                               0.0f,
                               -0.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               13.0f,
                               -13.0f,
                               -14.9f,
                               12.7f};
  // About one sample in eight is an odd value. The subnormals among them are where flush-to-zero
  // and denormals-are-zero could change a result.
  if (rng() % 8 == 0) return kOdd[rng() % std::size(kOdd)];
  // The remainder is made signed before the subtraction, which would otherwise wrap around below
  // 240000. A remainder of 0 gives -24 and 359999 gives 11.9999.
  return static_cast<float>(static_cast<int32_t>(rng() % 360000) - 240000) / 10000.0f;  // -24..12
}

// A fixed workout for both halves: streaming, still and stepped inputs,
// every float setting moved, MIDI In, gestures on the panel.
Trace Workout(const Plugin &p, HostConfig config, uint64_t seed) {
  // Every random choice below draws from this one generator, so two workouts with the same seed
  // feed the module the same input. The checks compare such pairs. An added draw shifts all later
  // values, but for both runs alike.
  std::mt19937 rng(static_cast<uint32_t>(seed));
  // config is a copy. The block size is fixed here, while the call form and the call watching stay
  // as the caller set them.
  config.block_size = 256;
  Session s(p, config, true);
  AudioInstance &a = s.Audio();
  Trace t;
  std::vector<int> ins, outs;
  for (const auto &pin : a.Pins()) {
    if (pin.audio_number < 0 || pin.data_type != DT_FSAMPLE) continue;
    (pin.IsInput() ? ins : outs).push_back(pin.audio_number);
  }
  // A module can swap its process function while it runs. This notes the one set at the moment of
  // the call, keeping each address once, so a function that comes and goes between two calls is
  // not counted.
  auto note_entry = [&] {
    const void *e = reinterpret_cast<const void *>(a.Record()->process_function);
    if (std::find(t.process_entries.begin(), t.process_entries.end(), e) == t.process_entries.end())
      t.process_entries.push_back(e);
  };
  // Installed before the first RunBlock, so the samples written ahead of Open are in the trace as
  // well. Copies just the stretch from offset to offset + count of each output; memcpy takes the
  // bits without converting the value.
  a.after_process = [&](int offset, int count) {
    for (int o : outs) {
      const float *b = a.Buffer(o);
      for (int i = offset; i < offset + count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &b[i], 4);
        t.output_bits.push_back(bits);
      }
    }
  };
  note_entry();
  a.RunBlock(16);  // the base's process function, before Open
  s.Open();
  // Twelve blocks go through these six states twice.
  static const int kStates[] = {PIN_STREAMING, PIN_STREAMING, PIN_IDLE, PIN_CHANGED_ONCE, PIN_STREAMING, PIN_IDLE};
  for (int block = 0; block < 12; ++block) {
    const uint32_t start = a.Clock();
    for (int k : ins) {
      float *b = a.Buffer(k);
      // A pin announced as idle or changed once must really stand still, so its whole buffer gets
      // one held value; a streaming pin gets a fresh sample at each position.
      const bool still = kStates[block % std::size(kStates)] != PIN_STREAMING;
      const float held = WorkoutSample(rng);
      for (int i = 0; i < a.BlockSize(); ++i) b[i] = still ? held : WorkoutSample(rng);
      a.ScheduleState(k, kStates[block % std::size(kStates)], start + rng() % 64);
    }
    // Moves the float settings in blocks 1, 4, 7 and 10, to values between about -10.03 and 10.03.
    for (const auto &pin : a.Pins()) {
      if (!pin.IsInput() || pin.data_type != DT_REAL32 || block % 3 != 1) continue;
      s.SetPin(pin.index, PinValue::OfFloat(static_cast<float>(static_cast<int32_t>(rng() % 20000) - 10000) / 997.0f));
    }
    if (s.HasMidiIn()) {
      // The mask 0x3F7F00 leaves the first data byte between 0 and 127 and the second between 0
      // and 63, so both stay below 0x80 as MIDI data bytes must. The clocks are spread over the
      // block, up to start + 255.
      for (int k = 0; k < 6; ++k)
        s.ScheduleMidiIn(static_cast<int32_t>((0x90 | (rng() & 0x3F7F00)) + (k % 2 ? 0 : 0x10)), start + rng() % 256);
      s.ScheduleMidiIn(static_cast<int32_t>(0xE0 | (rng() & 0x7F7F00)), start + rng() % 256);
    }
    // A whole gesture in every second block, with Ctrl held for the press in blocks 2, 6 and 10.
    // The remainder keeps the move and the release within the same 140 by 50 area: a press at x =
    // 120 is released at x = 17.
    if (s.Gui() && block % 2 == 0) {
      const int x = static_cast<int>(rng() % 140), y = static_cast<int>(rng() % 50);
      s.Gui()->MouseDown(x, y, block % 4 == 0 ? 0 : GUI_MOUSE_CTRL);
      s.Gui()->MouseMove((x + 37) % 140, (y + 11) % 50, 0);
      s.Gui()->MouseUp((x + 37) % 140, (y + 11) % 50, 0);
    }
    s.RunTo(start + static_cast<uint32_t>(a.BlockSize()));
    note_entry();
  }
  t.midi = a.MidiSentList();
  t.states = a.StatesSent();
  t.call_problem = a.CallProblem();
  return t;
}

// Runs the same seed through the stack form and the member form with call watching on. A broken
// calling rule is reported before the traces are compared, so the failure names the rule and not
// just its effect on the outputs.
Result CallingForms(const Context &c) {
  if (!HasMemberForm())
    Skip("a 64-bit build has one calling convention: the two 32-bit forms exist only in x86 and win32 builds");
  const Plugin p(c.plugin);
  Trace traces[2];
  for (CallForm form : {CallForm::Stack, CallForm::Member}) {
    HostConfig config;
    config.call_form = form;
    config.watch_calls = true;
    // The comparison serves as the index: the stack form fills entry 0, the member form entry 1.
    Trace &t = traces[form == CallForm::Member];
    t = Workout(p, config, c.seed);
    Expect(t.call_problem.empty(), t.call_problem);
  }
  Expect(traces[0] == traces[1], "the member form gives other outputs or messages than the stack form");
  return {Status::Passed, std::to_string(traces[0].process_entries.size()) +
                              " process functions and the event entry, each form: registers and stack kept"};
}

// The states a host may leave: x87 precision 24, 53 and 64 bits (32-bit
// builds only; 64-bit code leaves the x87 alone) by its four rounding modes,
// and MXCSR's four rounding modes with FTZ and DAZ off, FTZ alone, DAZ alone
// and both.
std::vector<FpuState> HostFpuStates() {
  // With this single control word the list has 1 x 16 = 16 states. A 32-bit x86 build replaces it
  // with three precisions by four rounding modes, which makes 12 x 16 = 192.
  std::vector<uint16_t> x87 = {0x037F};
#if defined(__i386__)
  x87.clear();
  for (uint16_t precision : {0x0000, 0x0200, 0x0300})
    for (uint16_t rounding : {0x0000, 0x0400, 0x0800, 0x0C00})
      x87.push_back(static_cast<uint16_t>(0x007F | precision | rounding));
#endif
  std::vector<FpuState> states;
  // 0x1F80 keeps the SSE exceptions masked. The rounding mode sits in bits 13 and 14, FTZ is
  // 0x8000 and DAZ is 0x0040, so the four flush values are neither, FTZ, DAZ and both.
  for (uint16_t cw : x87)
    for (uint32_t rounding : {0x0000u, 0x2000u, 0x4000u, 0x6000u})
      for (uint32_t flush : {0x0000u, 0x8000u, 0x0040u, 0x8040u}) states.push_back({cw, 0x1F80u | rounding | flush});
  return states;
}

// Takes one workout in the default state as the reference and repeats it with the same seed under
// each host state. Two things are asked of each run: that the trial reports no problem, and that
// the trace equals the reference bit for bit.
Result FpuStates(const Context &c) {
  if (!HasFpuState()) Skip("no x87 or SSE state on this machine");
  const Plugin p(c.plugin);
  // Ends the trial however this function is left, a failed expectation included, so that later
  // checks do not run under a leftover state. It is declared before the first trial is set.
  struct TrialOff {
    ~TrialOff() { SetFpuTrial(std::nullopt); }
  } off;
  SetFpuTrial(FpuState{});
  const Trace reference = Workout(p, HostConfig{}, c.seed);
  Expect(FpuTrialProblem().empty(), "in the default state, " + FpuTrialProblem());
  int states = 0;
  for (const FpuState &state : HostFpuStates()) {
    SetFpuTrial(state);
    const Trace t = Workout(p, HostConfig{}, c.seed);
    // Asked before the outputs are compared, so a state that was not given back is reported as
    // such and not as a difference in samples.
    Expect(FpuTrialProblem().empty(), "the host's state changed " + FpuTrialProblem());
    if (!(t == reference)) {
      size_t at = 0;
      while (at < t.output_bits.size() && at < reference.output_bits.size() &&
             t.output_bits[at] == reference.output_bits[at])
        ++at;
      Fail("under " + DescribeFpuState(state) + " the outputs differ from the default state's (" +
           (at < reference.output_bits.size() ? "sample " + std::to_string(at) + ": " + Hex(t.output_bits[at]) +
                                                    " for " + Hex(reference.output_bits[at])
                                              : std::string("MIDI or pin states")) +
           ")");
    }
    ++states;
  }
  return {Status::Passed, std::to_string(states) + " host states: same bits as the default state, host state kept"};
}

}  // namespace

// The check functions are local to this translation unit; this list is how the rest of the
// validator reaches them.
std::vector<Check> AbiChecks() {
  return {
      {"abi.calling-forms",
       "process functions and event entry called as cdecl and as thiscall (32-bit): registers, stack and outputs",
       &CallingForms},
      {"fpu.state",
       "any x87 and MXCSR state the host leaves: the default state's output bits, the host's state given back",
       &FpuStates},
  };
}

}  // namespace semhost::check
