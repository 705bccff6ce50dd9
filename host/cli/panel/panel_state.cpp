#include "host/cli/panel/panel_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/host_error.h"

namespace semhost {

using nlohmann::json;

PanelState::PanelState(const Plugin &plugin, const SessionSetup &setup)
    : m_setup(setup), m_playing(OpenPlayingSession(plugin, setup)) {
  m_layout = FindKeyboardLayout(m_playing.session->Pins().Pins());
  m_start = std::chrono::steady_clock::now();
  // MIDI In from the timeline, handed to the session whole: it delivers each
  // at its clock as the wall clock reaches it. The timed settings wait for
  // their clock in Tick.
  const uint32_t now = ClockNowLocked();
  for (PlayStep step; m_playing.timeline->Next(step);) {
    step.clock += now;
    if (step.kind == PlayStep::MidiIn) m_playing.session->ScheduleMidiIn(step.midi.message, step.clock);
    if (step.kind == PlayStep::Action) m_timed.push_back(step);
  }
}

uint32_t PanelState::ClockNowLocked() const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  return ClockAt(seconds, m_setup.sample_rate);
}

void PanelState::Tick() {
  std::lock_guard<std::mutex> l(m_mutex);
  const uint32_t now = ClockNowLocked();
  ApplyTimedLocked(now);
  m_playing.session->RunTo(now);
  ChangedLocked();
}

void PanelState::ApplyTimedLocked(uint32_t clock) {
  for (; m_next_timed < m_timed.size() && m_timed[m_next_timed].clock <= clock; ++m_next_timed)
    m_playing.timeline->Apply(m_timed[m_next_timed], *m_playing.session);
}

bool PanelState::Mouse(const std::string &type, int x, int y, int flags) {
  std::lock_guard<std::mutex> l(m_mutex);
  GuiInstance &g = *m_playing.session->Gui();
  m_pointer_x = x;
  m_pointer_y = y;
  if (type == "down")
    g.MouseDown(x, y, flags);
  else if (type == "move")
    g.MouseMove(x, y, flags);
  else if (type == "up")
    g.MouseUp(x, y, flags);
  else
    return false;
  m_playing.session->Pump();
  ChangedLocked();
  return true;
}

bool PanelState::HasCapture() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_playing.session->Gui()->HasCapture();
}

std::string PanelState::SetPin(int index, const std::string &value) {
  std::lock_guard<std::mutex> l(m_mutex);
  Session &s = *m_playing.session;
  if (!s.Pins().Has(index)) throw HostError("no pin " + std::to_string(index));
  const PinDescription &pin = s.Pins().Pin(index);
  if (pin.direction == DR_OUT)
    throw HostError("pin " + std::to_string(index) + " " + Quoted(pin.name) + " is an output");
  std::string note;
  s.SetPin(index, ParsePinValue(pin, value, ValueSource::User, &note));
  m_hint_counts = PlayHintCounts();  // the hints judge what comes after a change
  ChangedLocked();
  return note;
}

void PanelState::MidiIn(int32_t word) {
  std::lock_guard<std::mutex> l(m_mutex);
  m_playing.session->ScheduleMidiIn(word, m_playing.session->Audio().Clock());
  m_hint_counts.MidiIn(word);
  // Note-ons stack on the module's MIDI In (each note-off ends one): so here.
  const int status = word & 0xF0, velocity = (word >> 16) & 0x7F;
  uint16_t &held = m_notes_in[static_cast<size_t>((word & 0x0F) * 128 + ((word >> 8) & 0x7F))];
  if (status == 0x90 && velocity > 0) {
    if (held < UINT16_MAX) ++held;
  } else if ((status == 0x80 || status == 0x90) && held > 0) {
    --held;
  }
}

void PanelState::LetGo() {
  std::lock_guard<std::mutex> l(m_mutex);
  Session &s = *m_playing.session;
  if (s.Gui()->HasCapture()) s.Gui()->MouseUp(m_pointer_x, m_pointer_y, 0);
  const uint32_t clock = s.Audio().Clock();
  for (size_t i = 0; i < m_notes_in.size(); ++i)
    for (; m_notes_in[i] > 0; --m_notes_in[i])
      s.ScheduleMidiIn(static_cast<int32_t>(0x80 | (i / 128) | (i % 128) << 8), clock);
  s.Pump();
  ChangedLocked();
}

json PanelState::Pins() {
  std::lock_guard<std::mutex> l(m_mutex);
  json pins = json::array();
  for (const PinDescription &p : m_playing.session->Pins().Pins()) {
    json pin = {{"index", p.index},
                {"name", p.name},
                {"direction", DirectionName(p.direction)},
                {"type", DataTypeName(p.data_type)}};
    if (p.default_text) pin["default"] = *p.default_text;  // as declared; Open may change the value
    if (p.type_detail) {
      const TypeDetail d = ParseTypeDetail(*p.type_detail);
      if (d.kind == TypeDetail::Range) pin["range"] = {d.low, d.high};
      if (d.kind == TypeDetail::List) {
        json list = json::array();
        for (const auto &item : d.items) list.push_back({item.first, item.second});
        pin["list"] = list;
      }
    }
    pins.push_back(pin);
  }
  json keys = json::array(), wheels = json::array(), readouts = json::array();
  for (const auto &k : m_layout.keys)
    keys.push_back({{"pin", k.pin}, {"semitone", k.semitone}, {"note", k.note}, {"black", k.black()}});
  for (const auto &w : m_layout.wheels) wheels.push_back({{"pin", w.pin}, {"name", w.name}});
  for (const auto &r : m_layout.readouts) readouts.push_back({{"pin", r.pin}, {"name", r.name}});
  json suggested = json::array(), set = json::array();
  for (const PinSetting &t : m_playing.suggested) {
    const PinDescription &p = FindPin(m_playing.session->Pins().Pins(), t.pin);
    suggested.push_back({{"index", p.index}, {"name", p.name}, {"value", t.value}});
  }
  for (const PinSetting &t : m_setup.settings) {
    std::string text = t.pin + "=" + t.value;
    if (t.at_seconds) {
      char at[32];
      std::snprintf(at, sizeof at, "@%g", *t.at_seconds);
      text += at;
    }
    set.push_back(text);
  }
  return {{"start", {{"suggested", suggested}, {"set", set}, {"notes", m_playing.notes}}},
          {"width", m_setup.panel.width},
          {"height", m_setup.panel.height},
          {"midi_history", kMidiHistory},
          {"pins", pins},
          {"keyboard",
           {{"keys", keys},
            {"wheels", wheels},
            {"readouts", readouts},
            {"black_height_pin", m_layout.black_height_pin},
            {"one_shots", m_layout.one_shots}}}};
}

json PanelState::State(uint64_t &midi_next) {
  std::unique_lock<std::mutex> l(m_mutex);
  const PinStore &s = m_playing.session->Pins();
  json values = json::array();
  for (size_t i = 0; i < s.Size(); ++i) {
    const int index = static_cast<int>(i);
    const PinDescription &p = s.Pin(index);
    if (p.data_type == DT_REAL32) {
      const float f = s.Float(index);
      values.push_back(std::isfinite(f) ? json(f) : json(nullptr));
    } else if (p.data_type == DT_STRING) {
      values.push_back(s.Text(index));
    } else if (p.data_type == DT_MIDI_STREAM) {
      values.push_back(nullptr);
    } else {
      values.push_back(s.Bits(index));
    }
  }
  const bool capture = m_playing.session->Gui()->HasCapture();
  const std::vector<std::string> hints = HintsLocked();
  std::vector<KeptMidi> kept;
  uint64_t n = std::max(midi_next, m_midi_count > kMidiHistory ? m_midi_count - kMidiHistory : 0);
  for (; n < m_midi_count; ++n) kept.push_back(m_midi[n % kMidiHistory]);
  midi_next = n;
  l.unlock();

  json midi = json::array();
  for (const KeptMidi &k : kept) {
    char word[16];
    std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(k.message));
    midi.push_back({{"n", k.n},
                    {"t", k.clock / static_cast<double>(m_setup.sample_rate)},
                    {"w", word},
                    {"d", DescribeMidi(k.message)}});
  }
  return {{"values", values}, {"capture", capture}, {"hints", hints}, {"midi", midi}};
}

// Why nothing would happen where a user expects something: the mouse under a
// mode that leaves it out, MIDI In that does not pass or falls outside the
// shown octave.
std::vector<std::string> PanelState::HintsLocked() const {
  const PinStore &pins = m_playing.session->Pins();
  std::vector<std::string> hints = PlayHints(pins, m_hint_counts);
  const std::string mouse = MouseHint(pins);
  if (!mouse.empty()) hints.insert(hints.begin(), mouse);
  return hints;
}

uint64_t PanelState::WaitForChange(uint64_t version, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(m_mutex);
  const uint64_t wakes = m_wakes;
  m_changed.wait_for(l, timeout, [&] { return m_version != version || m_stopped || m_wakes != wakes; });
  return m_version;
}

void PanelState::WakeWaiters() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    ++m_wakes;
  }
  m_changed.notify_all();
}

void PanelState::Stop() {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    m_stopped = true;
  }
  m_changed.notify_all();
}

bool PanelState::Stopped() {
  std::lock_guard<std::mutex> l(m_mutex);
  return m_stopped;
}

void PanelState::TakeMidiOutLocked() {
  for (const MidiSent &m : m_playing.session->MidiOut()) {
    m_hint_counts.MidiOut(m.message);
    m_midi[m_midi_count % kMidiHistory] = {m_midi_count, m.clock, m.message};
    ++m_midi_count;
  }
  m_playing.session->Audio().ForgetSent();
}

void PanelState::ChangedLocked() {
  TakeMidiOutLocked();
  // A cheap fingerprint: pin values and the MIDI Out count.
  std::string now;
  const PinStore &s = m_playing.session->Pins();
  for (size_t i = 0; i < s.Size(); ++i)
    now += std::to_string(s.Bits(static_cast<int>(i))) + s.Text(static_cast<int>(i));
  now += "|" + std::to_string(m_midi_count);
  if (now != m_last) {
    m_last = now;
    ++m_version;
    m_changed.notify_all();
  }
}

}  // namespace semhost
