// The reference host's library against the built Corvane.sem: loading, the
// exports, pin tables, event timing, sleeping, and a whole signal run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/core/audio_instance.h"
#include "host/core/host_error.h"
#include "host/core/input_states.h"
#include "host/core/plugin.h"
#include "host/core/signal_run.h"

using namespace semhost;

namespace {

const char *const kCorvane = "Corvane.sem";

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

uint64_t Fnv1a(const std::vector<float> &v) {
  uint64_t h = 1469598103934665603ull;
  for (float f : v) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    for (int k = 0; k < 4; ++k) {
      h ^= (b >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

TEST(Loading, CorvaneDescribesItself) {
  const Plugin p(kCorvane);
  const PluginDescription &d = p.Description();
  EXPECT_EQ(d.name, "Corvane");
  EXPECT_EQ(d.id, "Corvane");
  EXPECT_FALSE(d.flags_written);
  EXPECT_EQ(d.interface_revision, 2230);
  const auto lines = Lines(d.about);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Corvane - v1.0.1");
  for (int blank : {2, 4, 6, 8}) EXPECT_EQ(lines[blank], "") << blank;
  EXPECT_EQ(lines[7], "Converts Volts to Hertz.");
  EXPECT_EQ(lines[9],
            "Set the Parameter 'Voltage for A4' to whatever voltage you want to represent A3 (440 hertz).");
}

TEST(Loading, ExportsAnswerOnlyIndexZeroAndKindOne) {
  const Plugin p(kCorvane);
  ModuleDescription d;
  std::memset(&d, 0x11, sizeof d);
  const ModuleDescription before = d;
  EXPECT_EQ(p.GetModulePropertiesExport()(1, &d), 0);
  EXPECT_EQ(d.interface_revision, 2230) << "written before the index is looked at";
  d.interface_revision = before.interface_revision;
  EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  EXPECT_EQ(p.GetModulePropertiesExport()(0, &d), 1);
  EXPECT_EQ(d.flags, before.flags) << "Corvane leaves the flags as the host filled them";
  EXPECT_EQ(d.reserved, before.reserved);

  struct Case {
    int index, kind;
  } refused[] = {{0, 2}, {0, 0}, {0, 3}, {1, 1}, {-1, 1}};
  for (const auto &c : refused)
    EXPECT_EQ(p.MakeModuleExport()(c.index, c.kind, nullptr, 0), nullptr) << c.index << "/" << c.kind;

  auto *a = static_cast<ModuleRecord *>(p.MakeModuleExport()(0, 1, nullptr, 5));
  auto *b = static_cast<ModuleRecord *>(p.MakeModuleExport()(0, 1, nullptr, 6));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->object, b->object);
  uint32_t first_word;
  std::memcpy(&first_word, a, 4);
  EXPECT_EQ(first_word, 0x5345504Cu);
  EXPECT_EQ(a->host_handle, 5);
  EXPECT_EQ(a->dispatcher(a, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(b->dispatcher(b, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST(Loading, BadFilesGiveClearErrors) {
  {
    std::ofstream text("fixtures/not_a_library.sem");
    text << "this is text, not a library\n";
  }
  struct Case {
    const char *path;
    const char *message;
  } cases[] = {
      {"fixtures/missing.sem", "cannot open 'fixtures/missing.sem'"},
      {"fixtures/not_a_library.sem", "is not a plug-in library"},
      {"fixtures/fixture_no_exports.sem", "does not export getModuleProperties"},
      {"fixtures/fixture_silent.sem", "does not describe a module at index 0"},
  };
  for (const auto &c : cases) {
    try {
      Plugin p(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const HostError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.path << ": " << e.what();
    }
  }
}

TEST(PinTable, CorvaneHasThreeAudioSidePins) {
  const Plugin p(kCorvane);
  const AudioInstance a(p, HostConfig{});
  const auto &pins = a.Pins();
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_EQ(a.AudioPinCount(), 3);
  const char *names[] = {"Volts", "Hertz", "Voltage for A4 (440hz)"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pins[i].name, names[i]);
    EXPECT_EQ(pins[i].audio_number, i);
  }
  EXPECT_EQ(pins[2].default_text.value_or(""), "5.0");
  EXPECT_FALSE(pins[1].default_text.has_value());
}

TEST(PinTable, TypeDetailsParse) {
  struct Case {
    const char *text;
    TypeDetail::Kind kind;
    int low, high;
    size_t items;
  } cases[] = {
      {"range -128,128", TypeDetail::Range, -128, 128, 0},
      {"range: 0,5", TypeDetail::Range, 0, 5, 0},
      {"Display=0,Display + GUI=1,Disp + Gui + Midi=2,GUI only=3", TypeDetail::List, 0, 0, 4},
      {"1=0,2=1", TypeDetail::List, 0, 0, 2},
      {"nonsense", TypeDetail::None, 0, 0, 0},
      {"range x,1", TypeDetail::None, 0, 0, 0},
  };
  for (const auto &c : cases) {
    const TypeDetail t = ParseTypeDetail(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.low, c.low) << c.text;
    EXPECT_EQ(t.high, c.high) << c.text;
    EXPECT_EQ(t.items.size(), c.items) << c.text;
  }
  EXPECT_EQ(ParseTypeDetail("Display=0,Display + GUI=1").items[1].first, "Display + GUI");
}

TEST(InputStates, FollowTheSignal) {
  const auto s = [](std::initializer_list<float> v) { return std::vector<float>(v); };
  struct Case {
    const char *what;
    std::vector<float> signal;
    std::vector<std::pair<uint32_t, int>> expect;
  } cases[] = {
      {"still from the start", s({1, 1, 1, 1, 1, 1}), {{0, PIN_CHANGED_ONCE}}},
      {"a step between still stretches", s({1, 1, 1, 1, 2, 2, 2, 2}),
       {{0, PIN_CHANGED_ONCE}, {4, PIN_CHANGED_ONCE}}},
      {"moving, then still", s({1, 2, 3, 4, 5, 5, 5, 5, 5}), {{0, PIN_STREAMING}, {4, PIN_IDLE}}},
      {"still, moving, still", s({0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3}),
       {{0, PIN_CHANGED_ONCE}, {4, PIN_STREAMING}, {6, PIN_IDLE}}},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<uint32_t, int>> got;
    for (const auto &x : DeriveInputStates(c.signal, 3)) got.emplace_back(x.sample, x.state);
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

// A streaming run announces what the whole-signal rule does, at every block
// size, and reads only a few blocks ahead of what it has processed.
TEST(InputStates, StreamingRunAnnouncesTheSame) {
  std::vector<float> signal;
  for (int i = 0; i < 3000; ++i) {
    const int phase = (i / 250) % 4;  // still, moving, a step, moving fast
    signal.push_back(phase == 0 ? 0.5f : phase == 1 ? 0.4f + i * 1e-5f : phase == 2 ? 0.6f : (i % 2 ? 0.3f : 0.2f));
  }
  signal[1234] = std::nanf("");
  const Plugin p(kCorvane);
  for (int block : {1, 7, 64, 250, 1024, 4096}) {
    HostConfig s;
    s.block_size = block;
    const SignalRunResult r = RunSignal(p, s, signal, {});
    std::vector<std::pair<uint32_t, int>> got, want;
    for (const auto &x : r.input_states) got.emplace_back(x.sample, x.state);
    for (const auto &x : DeriveInputStates(signal, block)) want.emplace_back(x.sample, x.state);
    EXPECT_EQ(got, want) << "block " << block;
  }

  // A source of a million samples made on demand, watched for how far ahead it is read.
  struct Counting : SignalSource {
    uint64_t given = 0, delivered = 0, ahead = 0;
    size_t Read(float *out, size_t max) override {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(max, length - given));
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>((given + i) % 5000 < 2500 ? 0.5 : 0.2 + (given + i) * 1e-7);
      given += n;
      ahead = std::max(ahead, given - delivered);
      return n;
    }
  } source;
  source.length = 1000000;
  HostConfig s;
  s.block_size = 512;
  RunObserver watch;
  watch.block = [&](uint64_t pos, const float *, const std::vector<const float *> &, size_t n) { source.delivered = pos + n; };
  RunSignal(p, s, source, {}, watch);
  EXPECT_EQ(source.delivered, 1000000u);
  EXPECT_LE(source.ahead, 4096u + 3 * 512u) << "read ahead of the blocks processed";
}

// A streaming run keeps no list that grows with the signal: the observer takes
// each state as it happens (the same ones the vector form collects) and the
// sleep flag a block, even one sample a block.
TEST(InputStates, StreamingRunHandsTheListsOver) {
  std::vector<float> signal;
  for (int i = 0; i < 4000; ++i) signal.push_back((i / 40) % 3 == 0 ? 0.5f : (i / 40) % 3 == 1 ? 0.6f : 0.3f + i * 1e-5f);
  const Plugin p(kCorvane);
  HostConfig s;
  s.block_size = 1;
  const SignalRunResult kept = RunSignal(p, s, signal, {});
  ASSERT_GT(kept.output_states.size(), 10u);

  auto source = SignalFromSamples(signal, s.sample_rate);
  std::vector<std::pair<uint32_t, int>> inputs, outputs;
  uint64_t processed = 0, flags = 0, late = 0;
  RunObserver watch;
  watch.block = [&](uint64_t pos, const float *, const std::vector<const float *> &, size_t n) { processed = pos + n; };
  watch.input_state = [&](const InputStateChange &c) {
    if (c.sample < processed) ++late;  // announced after its sample ran
    inputs.emplace_back(c.sample, c.state);
  };
  watch.output_state = [&](const StateSent &c) {
    if (c.clock + 1 < processed) ++late;  // told a block after the one it was sent in
    outputs.emplace_back(c.clock, c.state);
  };
  watch.asleep = [&](bool) { ++flags; };
  const SignalRunResult r = RunSignal(p, s, *source, {}, watch);
  EXPECT_TRUE(r.input_states.empty() && r.output_states.empty() && r.asleep.empty());
  EXPECT_EQ(late, 0u);
  EXPECT_EQ(flags, signal.size());
  std::vector<std::pair<uint32_t, int>> want_in, want_out;
  for (const auto &x : kept.input_states) want_in.emplace_back(x.sample, x.state);
  for (const auto &x : kept.output_states) want_out.emplace_back(x.clock, x.state);
  EXPECT_EQ(inputs, want_in);
  EXPECT_EQ(outputs, want_out);
  EXPECT_EQ(r.input_state_count, want_in.size());
  EXPECT_EQ(r.output_state_count, want_out.size());
}

// Events reach the module exactly at their clocks: the process calls are split
// there, and what the module sends carries that clock.
TEST(Timing, EventsSplitBlocksAtTheirClocks) {
  const Plugin p(kCorvane);
  HostConfig s;
  s.block_size = 64;
  AudioInstance a(p, s);
  a.ScheduleState(0, PIN_STREAMING, 0);
  a.ScheduleState(0, PIN_IDLE, 100);        // inside the second block
  a.ScheduleState(0, PIN_STREAMING, 128);   // on a block boundary
  a.Open();
  for (int i = 0; i < 3; ++i) a.RunBlock(64);
  std::vector<std::pair<uint32_t, int>> states;
  for (const auto &x : a.StatesSent()) states.emplace_back(x.clock, x.state);
  EXPECT_EQ(states, (std::vector<std::pair<uint32_t, int>>{
                        {0, PIN_STREAMING}, {100, PIN_CHANGED_ONCE}, {128, PIN_STREAMING}}));
  EXPECT_EQ(a.Stats().process_calls, 4u) << "64 | 36 + 28 | 64";
  EXPECT_EQ(a.Stats().samples_processed, 192u);
  EXPECT_EQ(a.Clock(), 192u);
}

TEST(Timing, AsleepMeansNoProcessCallsAndHeldOutputs) {
  const Plugin p(kCorvane);
  HostConfig s;
  s.block_size = 32;
  AudioInstance a(p, s);
  a.ScheduleState(0, PIN_CHANGED_ONCE, 0);
  a.Open();
  float *in = a.Buffer(0);
  for (int i = 0; i < 32; ++i) in[i] = 0.5f;
  a.RunBlock(32);  // settles a block's worth, then asks to sleep
  EXPECT_TRUE(a.Asleep());
  EXPECT_EQ(a.Stats().sleep_requests, 1u);
  const uint64_t calls = a.Stats().process_calls;
  float *out = a.Buffer(1);
  std::fill(out, out + 32, -1.0f);
  a.RunBlock(32);
  a.RunBlock(32);
  EXPECT_EQ(a.Stats().process_calls, calls);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], 44.0f) << "held";
  // A parameter change wakes it; the new factor applies at once.
  a.SetPinValueAt(a.Pins()[2], PinValue::OfFloat(4.0f), a.Clock() + 8);
  a.RunBlock(32);
  EXPECT_GT(a.Stats().process_calls, calls);
  EXPECT_EQ(out[0], 44.0f);
  EXPECT_EQ(out[8], 88.0f);
  EXPECT_EQ(out[31], 88.0f);
}

// The whole signal path, as `semhost run` drives it. The digest of the output
// is the same in every build: 32- and 64-bit, Linux and Windows.
TEST(SignalRun, DemoSweepIsBitIdenticalEverywhere) {
  const Plugin p(kCorvane);
  HostConfig s;
  const std::vector<float> input = DemoPitchSweep(44100.0f, 2.0);
  const SignalRunResult r = RunSignal(p, s, input, {});
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(r.outputs[0][0], 44.0f);
  EXPECT_GT(r.stats.sleep_requests, 0u);
  EXPECT_LT(r.stats.samples_processed, input.size()) << "still stretches are slept through";
  // Every output sample is the conversion of its input, asleep or not.
  for (size_t i = 0; i < input.size(); ++i) {
    const float expect = static_cast<float>(1.375 * std::exp2(static_cast<double>(input[i] * 10.0f)));
    ASSERT_EQ(r.outputs[0][i], expect) << i;
  }
  EXPECT_EQ(Fnv1a(r.outputs[0]), SE_DEMO_DIGEST) << std::hex << Fnv1a(r.outputs[0]);
}

TEST(SignalRun, SettingsAreAppliedAndCheckedByName) {
  const Plugin p(kCorvane);
  const std::vector<float> input(4096, 0.5f);
  const SignalRunResult r =
      RunSignal(p, HostConfig{}, input, {{"Voltage for A4 (440hz)", "6", {}}});
  EXPECT_EQ(r.outputs[0][0], 22.0f);
  EXPECT_THROW(RunSignal(p, HostConfig{}, input, {{"Nope", "1", {}}}), HostError);
  EXPECT_THROW(RunSignal(p, HostConfig{}, input, {{"Voltage for A4 (440hz)", "x", {}}}),
               HostError);
}

}  // namespace

namespace {

TEST(Ostinel, DescribesItselfAndItsPins) {
  const Plugin p("Ostinel.sem");
  const PluginDescription &d = p.Description();
  EXPECT_EQ(d.name, "Ostinel");
  EXPECT_EQ(d.id, "Ostinel");
  EXPECT_TRUE(d.flags_written);
  EXPECT_EQ(d.flags, 0x180);
  EXPECT_EQ(d.interface_revision, 2230);
  const auto lines = Lines(d.about);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "Tarvik");
  EXPECT_EQ(lines[13], "transpose - trnasposes all incoming midi data at the output.");
  EXPECT_EQ(lines[18], "");
  const AudioInstance a(p, HostConfig{});
  EXPECT_EQ(a.Pins().size(), 33u);
  EXPECT_EQ(a.AudioPinCount(), 4);
  EXPECT_EQ(a.Pins()[32].name, "1 - B");
  EXPECT_EQ(a.Pins()[4].audio_number, -1);
}

// Incoming MIDI reaches the audio half at its clock and, in mode 2, leaves
// "MIDI Out" transposed at the same clock; the animation goes to the GUI side.
TEST(Ostinel, MidiThroughTheHost) {
  const Plugin p("Ostinel.sem");
  HostConfig s;
  s.block_size = 64;
  AudioInstance a(p, s);
  std::vector<int32_t> to_gui;
  a.on_send_to_gui = [&](int32_t id, std::vector<uint8_t>) { to_gui.push_back(id); };
  a.SetPinValue(FindPin(a.Pins(), "Transpose"), PinValue::OfInt(12));
  a.Open();
  EXPECT_EQ(to_gui, (std::vector<int32_t>{995, 996}));
  int32_t mode = 2;
  a.Dispatch(MOD_GUI_MESSAGE, 4, 400, &mode, 0.0f);
  a.ScheduleMidi(0, 0x00643C90, 100);
  a.RunBlock(64);
  a.RunBlock(64);
  ASSERT_EQ(a.MidiSentList().size(), 1u);
  EXPECT_EQ(a.MidiSentList()[0].clock, 100u);
  EXPECT_EQ(a.MidiSentList()[0].pin, 1);
  EXPECT_EQ(a.MidiSentList()[0].message, 0x00644890);
  EXPECT_EQ(to_gui.back(), 888);
  EXPECT_TRUE(a.Asleep()) << "its process function only asks to sleep";
}

}  // namespace
