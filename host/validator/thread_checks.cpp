// A module as the real host runs it: several instances at once, every audio
// half on the audio thread and every GUI half on the UI thread, instances
// made and closed meanwhile; and two instances interleaved on one thread.
// Each instance is given what its seed says, so twins (two instances with
// one seed) must give the same; a static shared by instances, a GUI half
// that reaches an audio half around the host or a GuiPinRef kept across
// calls shows as twins that no longer agree.
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "host/core/host_threads.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

constexpr int kBlock = 64;
constexpr int kPairs = 4;  // twin pairs in threads.real-host
// Blocks each of them runs at least, however slow the machine (an emulator,
// a sanitizer), so every run checks as much; then on until the time asked
// for has passed. Twins are compared after every block, so nothing kept
// grows with the time.
constexpr uint32_t kRealHostMinCycles = 1200;
constexpr int kChurnEvery = 3;  // cycles between instances made and closed meanwhile
constexpr int kTwinsCycles = 200;

// FNV-1a over what an instance gave, in order.
class Digest {
 public:
  void Add(const void *data, size_t size) {
    const auto *b = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) m_hash = (m_hash ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void Add(const T &v) {
    Add(&v, sizeof v);
  }
  uint64_t Value() const { return m_hash; }

 private:
  uint64_t m_hash = 14695981039346656037ull;
};

HostConfig Config() {
  HostConfig c;
  c.block_size = kBlock;
  return c;
}

// One instance and what it is given. Each side has its own generator and
// record of what it saw (the digest after every cycle), touched only by the
// thread that owns that side.
struct Instance {
  Instance(const Plugin &plugin, HostThreads *threads, uint64_t seed, int cycles)
      : session(std::make_unique<Session>(plugin, Config(), true, threads)),
        audio_rng(static_cast<uint32_t>(seed)),
        ui_rng(static_cast<uint32_t>(seed ^ 0x5EED)) {
    audio_seen.reserve(static_cast<size_t>(cycles));
    ui_seen.reserve(static_cast<size_t>(cycles));
  }
  std::unique_ptr<Session> session;
  std::mt19937 audio_rng, ui_rng;
  Digest audio, ui;
  std::vector<uint64_t> audio_seen, ui_seen;
};

int32_t MidiWord(std::mt19937 &rng) {
  static const int kKinds[] = {0x80, 0x90, 0x90, 0xB0, 0xE0};
  return kKinds[rng() % 5] | static_cast<int32_t>(rng() % 16) | static_cast<int32_t>(rng() & 0x7F7F) << 8;
}

// The audio thread's cycle: inputs, MIDI In, one block; then what came out.
void AudioSide(Instance &in, bool threaded) {
  Session &s = *in.session;
  AudioInstance &a = s.Audio();
  const uint32_t clock = a.Clock();
  for (const auto &pin : a.Pins()) {
    if (pin.audio_number < 0 || !pin.IsInput()) continue;
    if (pin.data_type == DT_FSAMPLE) {
      if (float *b = a.Buffer(pin.audio_number))
        for (int i = 0; i < kBlock; ++i) b[i] = static_cast<float>(in.audio_rng() % 2001) / 1000.0f - 1.0f;
      if (clock == 0) a.ScheduleState(pin.audio_number, PIN_STREAMING, clock);
    } else if (pin.data_type == DT_MIDI_STREAM && in.audio_rng() % 3 == 0) {
      a.ScheduleMidi(pin.audio_number, MidiWord(in.audio_rng), clock + in.audio_rng() % kBlock);
    }
  }
  if (threaded)
    s.AudioBlock(kBlock);
  else
    s.RunTo(clock + kBlock);
  for (const auto &pin : a.Pins())
    if (pin.direction == DR_OUT && pin.data_type == DT_FSAMPLE)
      if (const float *b = a.Buffer(pin.audio_number)) in.audio.Add(b, sizeof(float) * kBlock);
  for (const MidiSent &m : a.MidiSentList()) in.audio.Add(m);
  for (const StateSent &st : a.StatesSent()) in.audio.Add(st);
  a.ForgetSent();
  in.audio_seen.push_back(in.audio.Value());
}

// The UI thread's cycle: what the audio half sent in the blocks before, then
// a gesture or a pin changed as a user would; then every pin value.
void UiSide(Instance &in, bool threaded, uint32_t cycle) {
  Session &s = *in.session;
  std::mt19937 &rng = in.ui_rng;
  if (threaded) {
    s.UiTake(cycle * kBlock);
    s.UiSetDue((cycle + 1) * kBlock);  // what it sends now reaches the next block
  }
  const uint32_t pick = rng() % 8;
  if (s.HasGui() && pick < 5) {
    static const int32_t kOps[] = {GUIOP_MOUSE_DOWN, GUIOP_MOUSE_MOVE, GUIOP_MOUSE_MOVE, GUIOP_MOUSE_UP};
    const int32_t op = kOps[rng() % 4];
    const int x = static_cast<int>(rng() % 150) - 5, y = static_cast<int>(rng() % 60) - 5;
    const int flags = rng() % 4 == 0 ? GUI_MOUSE_SHIFT : 0;
    threaded ? s.UiMouse(op, x, y, flags) : s.Mouse(op, x, y, flags);
  } else if (pick < 7) {
    std::vector<std::pair<int, PinValue>> choices;
    for (const auto &pin : s.Pins().Pins()) {
      if (!pin.IsInput() || pin.data_type == DT_FSAMPLE || pin.data_type == DT_MIDI_STREAM) continue;
      for (auto &v : ValuesAtAndBeyondLimits(pin)) choices.emplace_back(pin.index, std::move(v));
    }
    if (!choices.empty()) {
      const auto &[index, value] = choices[rng() % choices.size()];
      threaded ? s.UiSetPin(index, value) : s.SetPin(index, value);
    }
  }
  const PinStore &pins = s.Pins();
  for (size_t i = 0; i < pins.Size(); ++i) {
    in.ui.Add(pins.Bits(static_cast<int>(i)));
    in.ui.Add(pins.Text(static_cast<int>(i)).data(), pins.Text(static_cast<int>(i)).size());
  }
  in.ui_seen.push_back(in.ui.Value());
}

// The first cycle at which two records part, or -1.
int Parting(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

// "" when `x` and `y` gave the same, else what parted first and when.
std::string Compare(const Instance &x, const Instance &y) {
  const int audio = Parting(x.audio_seen, y.audio_seen), ui = Parting(x.ui_seen, y.ui_seen);
  if (audio < 0 && ui < 0) return "";
  const bool audio_first = audio >= 0 && (ui < 0 || audio <= ui);
  return (audio_first ? "the audio half's outputs, MIDI Out or states part at block "
                      : "the pin values the GUI side holds part at block ") +
         std::to_string(audio_first ? audio : ui);
}

// "" when twins still agree after `block`, else what parted (both
// records are running digests: once apart, they stay apart).
std::string PartingNow(const Instance &x, const Instance &y, uint32_t block) {
  if (x.audio.Value() != y.audio.Value())
    return "the audio half's outputs, MIDI Out or states part at block " + std::to_string(block);
  if (x.ui.Value() != y.ui.Value()) return "the pin values the GUI side holds part at block " + std::to_string(block);
  return "";
}

// Hands each thread its job and waits for both; throws what either threw.
void BothAtOnce(HostThreads &t, const std::function<void()> &audio, const std::function<void()> &ui) {
  t.audio.Start(audio);
  t.ui.Start(ui);
  std::exception_ptr first;
  try {
    t.audio.Wait();
  } catch (...) {
    first = std::current_exception();
  }
  try {
    t.ui.Wait();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

// On the UI thread, while the audio thread runs the others: an instance
// made, opened, played a little and closed.
void Churn(const Plugin &plugin, HostThreads &threads) {
  Session s(plugin, Config(), true, &threads);
  s.UiOpen();
  if (s.HasGui()) {
    s.UiMouse(GUIOP_MOUSE_DOWN, 20, 30, 0);
    s.UiMouse(GUIOP_MOUSE_UP, 20, 30, 0);
  }
}

Result ThreadsRealHost(const Context &c) {
  const Plugin p(c.plugin);
  HostThreads threads;
  std::vector<std::unique_ptr<Instance>> all;
  for (int k = 0; k < 2 * kPairs; ++k)
    all.push_back(std::make_unique<Instance>(p, &threads, c.seed * 1000 + static_cast<uint64_t>(k / 2), 1));
  for (auto &in : all) in->session->Open();
  uint64_t made = all.size();
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(c.threads_seconds);
  uint32_t cycle = 0;
  for (; cycle < kRealHostMinCycles || std::chrono::steady_clock::now() < until; ++cycle) {
    const std::function<void()> audio = [&] {
      for (auto &in : all) AudioSide(*in, true);
    };
    const std::function<void()> ui = [&] {
      for (auto &in : all) UiSide(*in, true, cycle);
      if (cycle % kChurnEvery == 0) {
        Churn(p, threads);
        ++made;
      }
    };
    BothAtOnce(threads, audio, ui);
    for (int k = 1; k < 2 * kPairs; k += 2) {
      const std::string parted = PartingNow(*all[k - 1], *all[k], cycle);
      if (!parted.empty()) Fail("twins " + std::to_string(k / 2 + 1) + " of " + std::to_string(kPairs) + ": " + parted);
    }
    for (auto &in : all) {
      in->audio_seen.clear();
      in->ui_seen.clear();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t process_calls = 0, gui_calls = 0;
  for (int k = 0; k < 2 * kPairs; ++k) {
    Session &s = *all[k]->session;
    if (s.Dropped() > 0) Fail("the host's rings dropped " + std::to_string(s.Dropped()) + " messages");
    process_calls += s.Audio().Stats().process_calls;
    if (s.Gui()) gui_calls += s.Gui()->Calls();
  }
  char figures[200];
  std::snprintf(figures, sizeof figures,
                "%d twin pairs, %u blocks, %llu process calls, %llu GUI calls, %llu instances, %.1f s", kPairs, cycle,
                static_cast<unsigned long long>(process_calls), static_cast<unsigned long long>(gui_calls),
                static_cast<unsigned long long>(made), seconds);
  return {Status::Passed, figures};
}

Result InstancesTwins(const Context &c) {
  const Plugin p(c.plugin);
  const uint64_t seeds[2] = {c.seed * 1000 + 11, c.seed * 1000 + 12};
  std::vector<std::unique_ptr<Instance>> alone;
  for (uint64_t seed : seeds) {
    alone.push_back(std::make_unique<Instance>(p, nullptr, seed, kTwinsCycles));
    Instance &in = *alone.back();
    in.session->Open();
    for (uint32_t cycle = 0; cycle < kTwinsCycles; ++cycle) {
      UiSide(in, false, cycle);
      AudioSide(in, false);
    }
    in.session.reset();
  }
  // Both made, then both opened, then call by call.
  Instance a(p, nullptr, seeds[0], kTwinsCycles), b(p, nullptr, seeds[1], kTwinsCycles);
  a.session->Open();
  b.session->Open();
  for (uint32_t cycle = 0; cycle < kTwinsCycles; ++cycle) {
    UiSide(a, false, cycle);
    UiSide(b, false, cycle);
    AudioSide(a, false);
    AudioSide(b, false);
  }
  for (int k = 0; k < 2; ++k) {
    const std::string parted = Compare(*alone[k], k == 0 ? a : b);
    if (!parted.empty())
      Fail("instance " + std::to_string(k + 1) + " run beside another differs from it run alone: " + parted);
  }
  return {};
}

}  // namespace

std::vector<Check> ThreadChecks() {
  return {
      {"threads.real-host",
       "twin instances with the audio halves on an audio thread and the GUI halves on a UI thread at once, "
       "others made and closed meanwhile: twins give the same",
       &ThreadsRealHost},
      {"instances.twins", "two instances interleaved call by call on one thread give what each gives alone",
       &InstancesTwins},
  };
}

}  // namespace semhost::check
