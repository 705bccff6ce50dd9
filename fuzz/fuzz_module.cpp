// A libFuzzer harness that drives one plug-in through the reference host
// from random sequences of operations: dispatcher calls with any opcode and
// arguments, events, process calls with any span, messages both ways, mouse
// gestures on panels of any size and pin writes of any value, with the host
// reporting any pin count from 0 to two past the described one. The host
// keeps its own obligations (events at their clocks, buffers large enough,
// calls in order: one out of order is refused before the module sees it),
// so whatever breaks is the module's.
//
// Built once per plug-in with FUZZ_PLUGIN naming the .sem to load.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/plugin.h"
#include "keyboard/kb_protocol.h"
#include "host/core/session.h"

namespace {

// Reads the input a little at a time; past its end everything reads 0.
class Bytes {
 public:
  Bytes(const uint8_t *d, size_t n) : m_d(d), m_n(n) {}
  bool Done() const { return m_i >= m_n; }
  uint8_t U8() { return m_i < m_n ? m_d[m_i++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(U8()) << (8 * k);
    return v;
  }
  int32_t Pick(std::initializer_list<int32_t> values) {
    const uint8_t k = U8();
    if (k >= values.size()) return static_cast<int32_t>(U32());
    return *(values.begin() + k);
  }

 private:
  const uint8_t *m_d;
  size_t m_n, m_i = 0;
};

// Operations run over the whole session, each at least one call into the
// plug-in or one the host refused, the inputs run (each a session ending in
// the sweep below, unless a half was closed), and the calls the host
// refused as out of order; printed at exit.
uint64_t g_operations = 0, g_sessions = 0, g_closed = 0, g_refused = 0;
struct Report {
  ~Report() {
    std::fprintf(stderr,
                 "operations on the plug-in: %llu in %llu sessions (%llu ended by a close), %llu refused as out of "
                 "order, 0 notes left sounding\n",
                 static_cast<unsigned long long>(g_operations), static_cast<unsigned long long>(g_sessions),
                 static_cast<unsigned long long>(g_closed), static_cast<unsigned long long>(g_refused));
  }
} g_report;

// What was started from outside and may still hold a note: MIDI In words as
// scheduled (they arrive in clock order, not in the order they were
// scheduled: a note-off scheduled first may arrive first), counted as
// note-ons by channel and first data byte as sent (the module decides what a
// byte above 127 means; its note-off comes with the same byte), and the ids
// of note messages "from the GUI half" (every id but the keyboard protocol's
// controls is a note id; a payload above 0 is a press).
struct Sources {
  std::vector<std::pair<uint64_t, uint32_t>> midi_in;  // clock, word
  std::map<int32_t, bool> keys;

  void Midi(uint64_t clock, uint32_t w) { midi_in.emplace_back(clock, w); }
  // Note-ons not yet ended, by channel and first data byte, once all arrived.
  std::vector<std::array<int, 256>> Held() {
    std::stable_sort(midi_in.begin(), midi_in.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::vector<std::array<int, 256>> held(16, std::array<int, 256>{});
    for (const auto &[clock, w] : midi_in) {
      const uint32_t status = w & 0xF0, ch = w & 0x0F, d1 = (w >> 8) & 0xFF, d2 = (w >> 16) & 0xFF;
      if (status == 0x90 && d2 != 0)
        ++held[ch][d1];
      else if ((status == 0x80 || status == 0x90) && held[ch][d1] > 0)
        --held[ch][d1];
    }
    return held;
  }
  void GuiMessage(int32_t id, int32_t payload) {
    for (int32_t control :
         {KBMSG_MODE, KBMSG_CC_VALUE, KBMSG_CC_SEND, KBMSG_MIDI_RESET, KBMSG_MOD_WHEEL, KBMSG_PITCH_BEND})
      if (id == control) return;
    keys[id] = payload > 0;
  }
};

// After the sweep, every note-on on MIDI Out must have been ended on its
// channel and number: one note-off (or note-on of velocity 0) each, or
// controller 123 on its channel.
void ExpectNothingSounding(const std::vector<semhost::MidiSent> &out) {
  int count[16][128] = {};
  for (const auto &m : out) {
    const int w = m.message, status = w & 0xF0, ch = w & 0x0F, d1 = (w >> 8) & 0x7F, d2 = (w >> 16) & 0x7F;
    if (status == 0x90 && d2 > 0)
      ++count[ch][d1];
    else if ((status == 0x80 || status == 0x90) && count[ch][d1] > 0)
      --count[ch][d1];
    else if (status == 0xB0 && d1 == 123)
      std::fill(count[ch], count[ch] + 128, 0);
  }
  for (int ch = 0; ch < 16; ++ch)
    for (int n = 0; n < 128; ++n)
      if (count[ch][n] > 0) {
        std::fprintf(stderr, "note %d on channel %d left sounding (%d note-on(s) never ended)\n", n, ch + 1,
                     count[ch][n]);
        std::abort();
      }
}

const semhost::Plugin &ThePlugin() {
  static const semhost::Plugin plugin(FUZZ_PLUGIN);
  return plugin;
}

// The audio-side pins the module describes; hosts may report fewer or more.
int DescribedPinCount() {
  static const int count = semhost::AudioInstance(ThePlugin(), semhost::HostConfig{}).AudioPinCount();
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  semhost::HostConfig config;
  config.block_size = 1 + in.U8() * 16;
  // Mostly the described pin count; otherwise any from 0 to two past it.
  const uint8_t count_pick = in.U8();
  if (count_pick >= 192) config.host_pin_count = count_pick % (DescribedPinCount() + 3);
  auto session = std::make_unique<semhost::Session>(ThePlugin(), config, true);
  semhost::Session &s = *session;
  semhost::AudioInstance &a = s.Audio();
  s.Open();
  Sources sources;
  int steps = 0;
  while (!in.Done() && ++steps < 400) {
    ++g_operations;
    try {
      switch (in.U8() % 10) {
        case 0: {  // any audio opcode, with a pointer to scratch
          const int32_t op = in.Pick({MOD_SET_SAMPLE_RATE, MOD_GET_PIN_PROPERTIES, MOD_NOTIFY, MOD_GUI_MESSAGE,
                                      MOD_GET_PROCESS_MEMBER, 4, 5, 7, 9, 10, 11, 14});
          alignas(8) unsigned char scratch[64] = {};
          const uint32_t bits = in.U32();
          float opt;
          std::memcpy(&opt, &bits, 4);
          a.Dispatch(op, static_cast<int32_t>(in.U32()), static_cast<int32_t>(in.U32()), scratch, opt);
          break;
        }
        case 1:  // a pin state for any pin number, now or a little later
          a.ScheduleState(static_cast<int8_t>(in.U8()), in.U8() % 4, a.Clock() + in.U8());
          break;
        case 2:  // any MIDI word on MIDI In
          if (s.HasMidiIn()) {
            const int32_t w = static_cast<int32_t>(in.U32() & 0xFFFFFF) | 0x80;
            const uint64_t clock = a.Clock() + in.U8();
            s.ScheduleMidiIn(w, clock);
            sources.Midi(clock, static_cast<uint32_t>(w));
          }
          break;
        case 3: {  // fill sample inputs with anything, then run
          for (const auto &pin : a.Pins()) {
            if (pin.audio_number < 0 || pin.data_type != DT_FSAMPLE || !pin.IsInput()) continue;
            float *b = a.Buffer(pin.audio_number);
            if (!b) continue;
            for (int i = 0; i < a.BlockSize(); ++i) {
              const uint32_t bits = (in.U8() & 1) ? in.U32() : 0x3F000000u + in.U8();
              std::memcpy(&b[i], &bits, 4);
            }
          }
          a.RunBlock(1 + in.U8() % a.BlockSize());
          break;
        }
        case 4:
          s.RunTo(a.Clock() + in.U8() + 1);
          break;
        case 5: {  // a message from "the GUI half", any id, any payload
          int32_t payload = static_cast<int32_t>(in.U32());
          const int32_t id = in.Pick({KBMSG_MODE, KBMSG_CC_VALUE, KBMSG_CC_SEND, KBMSG_MIDI_RESET, KBMSG_MOD_WHEEL,
                                      KBMSG_PITCH_BEND, 60, 0, 127});
          sources.GuiMessage(id, payload);
          a.Dispatch(MOD_GUI_MESSAGE, (in.U8() & 1) ? 4 : 0, id, &payload, 0.0f);
          break;
        }
        case 6: {  // mouse gestures on a panel of any size, anywhere in the int range
          if (!s.Gui()) break;
          if (in.U8() & 1) {
            s.Gui()->SetPanelSize(static_cast<int32_t>(in.U32()), static_cast<int32_t>(in.U32()));
          } else {
            s.Gui()->SetPanelSize(static_cast<int8_t>(in.U8()) * 4, static_cast<int8_t>(in.U8()));
          }
          const bool wide = in.U8() & 1;
          const int x = wide ? static_cast<int32_t>(in.U32()) : static_cast<int16_t>(in.U32());
          const int y = wide ? static_cast<int32_t>(in.U32()) : static_cast<int16_t>(in.U32());
          const int flags = in.U8() & (GUI_MOUSE_SHIFT | GUI_MOUSE_CTRL);
          switch (in.U8() % 3) {
            case 0:
              s.Gui()->MouseDown(x, y, flags);
              break;
            case 1:
              s.Gui()->MouseMove(x, y, flags);
              break;
            default:
              s.Gui()->MouseUp(x, y, flags);
              break;
          }
          break;
        }
        case 7: {  // a pin written through the host, any value: inside its range or not
          if (s.Pins().Size() == 0) break;
          semhost::PinValue v;
          // 33, 41 and 83: "Octave"s whose note ids would be control ids.
          v.bits =
              static_cast<int32_t>(in.Pick({0, 1, 2, 3, 4, 5, 64, 100, 127, -1, 0x3F000000, 0x3F800000, 33, 41, 83}));
          v.text = "t";
          s.SetPin(in.U8() % static_cast<int>(s.Pins().Size()), v);
          break;
        }
        case 8: {  // any GUI opcode, and messages "from the audio half"
          if (!s.Gui()) break;
          int32_t payload = static_cast<int32_t>(in.U32());
          int32_t op = in.Pick(
              {GUIOP_FROM_AUDIO, GUIOP_PIN_CHANGED, GUIOP_8, GUIOP_2, GUIOP_9, GUIOP_10, GUIOP_11, GUIOP_12, 13});
          if (op == GUIOP_MOUSE_DOWN || op == GUIOP_MOUSE_UP || op == GUIOP_MOUSE_MOVE)
            op = GUIOP_10;  // mouse events need the host's context; case 6 sends them
          const int32_t index = op == GUIOP_FROM_AUDIO ? 4 : static_cast<int32_t>(in.U32());
          const int32_t value =
              op == GUIOP_FROM_AUDIO ? in.Pick({888, 889, 890, 891, 995, 996}) : static_cast<int32_t>(in.U32());
          int32_t record[4] = {payload, payload, payload, payload};
          s.Gui()->Dispatch(op, index, value, op == GUIOP_FROM_AUDIO ? &payload : record, 0);
          break;
        }
        default: {  // sample rate changes
          const uint32_t bits = in.U32();
          float rate;
          std::memcpy(&rate, &bits, 4);
          a.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
          break;
        }
      }
      s.Pump();
    } catch (const semhost::HostError &) {
      ++g_refused;  // the host's guard at work: the call never reached the module
    }
    // A half closed on request: nothing more can reach it, nor sweep it.
    if (a.Now() == semhost::Stage::Closed || (s.Gui() && s.Gui()->Now() == semhost::Stage::Closed)) {
      ++g_closed;
      ++g_sessions;
      return 0;
    }
  }

  // The sweep: every source lets go, then nothing may sound. The mouse is
  // released, MIDI In notes get their note-offs, note ids their releases,
  // and every float input goes to 0, which unlatches sticky keys.
  ++g_sessions;
  s.RunTo(a.Clock() + 256);  // MIDI In still on its way arrives first
  if (s.Gui()) s.Gui()->MouseUp(0, 0, 0);
  s.Pump();
  if (s.HasMidiIn()) {
    const auto held = sources.Held();
    for (uint32_t ch = 0; ch < 16; ++ch)
      for (uint32_t n = 0; n < 256; ++n)
        for (int k = held[ch][n]; k > 0; --k) s.ScheduleMidiIn(static_cast<int32_t>(0x80 | ch | n << 8), a.Clock());
  }
  s.RunTo(a.Clock() + 1);
  for (const auto &[id, down] : sources.keys) {
    int32_t release = 0;
    if (down) a.Dispatch(MOD_GUI_MESSAGE, 4, id, &release, 0.0f);
  }
  s.Pump();
  for (const auto &pin : s.Pins().Pins())
    if (pin.IsInput() && pin.data_type == DT_REAL32) s.SetPin(pin.index, semhost::PinValue::OfFloat(0.0f));
  s.RunTo(a.Clock() + 1);
  ExpectNothingSounding(s.MidiOut());
  return 0;
}
