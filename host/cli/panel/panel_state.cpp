/*
 * Opens a playing session, keeps its audio in step with elapsed wall time and reports its state as
 * JSON. Tick, Mouse, SetPin and LetGo do their work through the session's OnUi and OnAudio and end
 * in Changed, which compares a fingerprint of the pins and the MIDI Out count with the last one
 * and moves the version that WaitForChange sleeps on. A caller woken that way then asks State for
 * the values and the new messages. MIDI Out travels from the audio instance through a ring into a
 * fixed history. m_mutex guards the counters, the history and the pointer, and is released before
 * each OnUi or OnAudio call.
 */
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
  // Taken once the session is open, so time spent loading doesn't count as audio that Tick must
  // catch up on.
  m_start = std::chrono::steady_clock::now();
  // MIDI In from the timeline, handed to the session whole: it delivers each
  // at its clock as the wall clock reaches it. The timed settings wait for
  // their clock in Tick.
  const uint32_t now = ClockNow();
  for (PlayStep step; m_playing.timeline->Next(step);) {
    // Timeline clocks are shifted by the current clock, so a step at 0 falls due now rather than
    // in the past.
    step.clock += now;
    if (step.kind == PlayStep::MidiIn) m_playing.session->ScheduleMidiIn(step.midi.message, step.clock);
    if (step.kind == PlayStep::Action) m_timed.push_back(step);
  }
}

uint32_t PanelState::ClockNow() const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  return ClockAt(seconds, m_setup.sample_rate);
}

// The target is fixed once, so time passing during rendering is left to the next call. Settings
// due by then are applied before the blocks that reach it, and Changed comes last so that it sees
// the result of both.
void PanelState::Tick() {
  Session &s = *m_playing.session;
  const uint32_t target = ClockNow();
  ApplyTimed(target);
  s.OnAudio([&] {
    // Blocks are full size until the last, which is cut to land on the target: 1000 samples to go
    // with a block size of 256 gives 256, 256, 256 and 232.
    AudioInstance &a = s.Audio();
    while (a.Clock() < target) s.AudioBlock(static_cast<int>(std::min<uint32_t>(target - a.Clock(), a.BlockSize())));
    a.DeliverDue();
    TakeMidiOutOnAudio();
  });
  Changed();
}

// Only Tick moves through the timed settings; the session hands each to the
// thread it belongs on.
void PanelState::ApplyTimed(uint32_t clock) {
  // Stops at the first setting not yet due, so m_timed has to be in clock order; m_next_timed only
  // moves forward, so each setting is applied once.
  for (; m_next_timed < m_timed.size() && m_timed[m_next_timed].clock <= clock; ++m_next_timed)
    m_playing.timeline->Apply(m_timed[m_next_timed], *m_playing.session);
}

void PanelState::TakeMidiOutOnAudio() {
  AudioInstance &a = m_playing.session->Audio();
  for (const MidiSent &m : a.MidiSentList())
    if (!m_midi_out.Push(m)) break;  // 4096 between two takings: the panel shows a history anyway
  // Done even when the ring filled up: messages that didn't fit are dropped, not retried at the
  // next taking.
  a.ForgetSent();
}

void PanelState::AfterGuiWork() {
  Session &s = *m_playing.session;
  s.OnAudio([&] {
    s.AudioTake();
    TakeMidiOutOnAudio();
  });
  Changed();
}

bool PanelState::Mouse(const std::string &type, int x, int y, int flags) {
  int32_t op;
  if (type == "down")
    op = GUIOP_MOUSE_DOWN;
  else if (type == "move")
    op = GUIOP_MOUSE_MOVE;
  else if (type == "up")
    op = GUIOP_MOUSE_UP;
  else
    return false;
  {
    // Remembered for LetGo, which has no coordinates of its own. The lock ends with this block
    // because Changed, reached through AfterGuiWork, takes the same mutex.
    std::lock_guard<std::mutex> l(m_mutex);
    m_pointer_x = x;
    m_pointer_y = y;
  }
  Session &s = *m_playing.session;
  s.OnUi([&] {
    s.UiSetDue(s.AudioClock());
    s.UiMouse(op, x, y, flags);
  });
  AfterGuiWork();
  return true;
}

bool PanelState::HasCapture() {
  Session &s = *m_playing.session;
  bool capture = false;
  s.OnUi([&] { capture = s.Gui()->HasCapture(); });
  return capture;
}

std::string PanelState::SetPin(int index, const std::string &value) {
  Session &s = *m_playing.session;
  // The descriptions never change: read on any thread.
  if (!s.Pins().Has(index)) throw HostError("no pin " + std::to_string(index));
  // An output pin or a value that doesn't parse throws before anything is touched, so a refused
  // change leaves the pin and the hint counts as they were.
  const PinDescription &pin = s.Pins().Pin(index);
  if (pin.direction == DR_OUT)
    throw HostError("pin " + std::to_string(index) + " " + Quoted(pin.name) + " is an output");
  std::string note;
  const PinValue parsed = ParsePinValue(pin, value, ValueSource::User, &note);
  s.OnUi([&] {
    s.UiSetDue(s.AudioClock());
    s.UiSetPin(index, parsed);
  });
  {
    std::lock_guard<std::mutex> l(m_mutex);
    m_hint_counts = PlayHintCounts();  // the hints judge what comes after a change
  }
  AfterGuiWork();
  return note;
}

void PanelState::MidiIn(int32_t word) {
  {
    std::lock_guard<std::mutex> l(m_mutex);
    m_hint_counts.MidiIn(word);
    // Note-ons stack on the module's MIDI In (each note-off ends one): so here.
    const int status = word & 0xF0, velocity = (word >> 16) & 0x7F;
    // One counter per channel and note, from the word's low two bytes: 0x00643C91 is a note-on for
    // channel 1, note 60, velocity 100, and lands in slot 1 * 128 + 60 = 188.
    uint16_t &held = m_notes_in[static_cast<size_t>((word & 0x0F) * 128 + ((word >> 8) & 0x7F))];
    if (status == 0x90 && velocity > 0) {
      // Stops at the maximum instead of wrapping to 0, which would make LetGo forget notes still
      // held. A note-on with velocity 0 counts as a note-off below, and a note-off with nothing
      // held is not counted.
      if (held < UINT16_MAX) ++held;
    } else if ((status == 0x80 || status == 0x90) && held > 0) {
      --held;
    }
  }
  Session &s = *m_playing.session;
  s.OnAudio([&] { s.ScheduleMidiIn(word, s.Audio().Clock()); });
}

void PanelState::LetGo() {
  int x, y;
  std::array<uint16_t, 16 * 128> held;
  {
    std::lock_guard<std::mutex> l(m_mutex);
    x = m_pointer_x;
    y = m_pointer_y;
    held = m_notes_in;
    // Copied and cleared under one lock, so two calls can't both release the same notes, and a
    // note-on counted after this belongs to the next LetGo.
    m_notes_in.fill(0);
  }
  Session &s = *m_playing.session;
  s.OnUi([&] {
    if (!s.Gui()->HasCapture()) return;
    s.UiSetDue(s.AudioClock());
    s.UiMouse(GUIOP_MOUSE_UP, x, y, 0);
  });
  s.OnAudio([&] {
    const uint32_t clock = s.Audio().Clock();
    // Rebuilds channel and note from the slot: 188 gives channel 1, note 60, so the word 0x3C81. A
    // note started three times gets three note-offs.
    for (size_t i = 0; i < held.size(); ++i)
      for (; held[i] > 0; --held[i])
        s.ScheduleMidiIn(static_cast<int32_t>(0x80 | (i / 128) | (i % 128) << 8), clock);
  });
  AfterGuiWork();
}

json PanelState::Pins() {
  json pins = json::array();
  for (const PinDescription &p : m_playing.session->Pins().Pins()) {
    json pin = {{"index", p.index},
                {"name", p.name},
                {"direction", DirectionName(p.direction)},
                {"type", DataTypeName(p.data_type)}};
    if (p.type_detail) {
      // "range" and "list" appear only for pins whose type detail declares them, so a reader must
      // treat both as optional.
      const TypeDetail d = ParseTypeDetail(*p.type_detail);
      if (d.kind == TypeDetail::Range) pin["range"] = {d.low, d.high};
      if (d.kind == TypeDetail::List) {
        json list = json::array();
        for (const auto &item : d.items) list.push_back({item.first, item.second});
        pin["list"] = list;
      }
    }
    if (p.default_text) pin["default"] = *p.default_text;  // as declared; Open may change the value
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
  // The values as the UI thread holds them, read there.
  json values = json::array();
  bool capture = false;
  PlayHintCounts counts;
  {
    // Copied out so that the hints can be worked out on the UI thread without holding the lock
    // there.
    std::lock_guard<std::mutex> l(m_mutex);
    counts = m_hint_counts;
  }
  std::vector<std::string> hints;
  Session &session = *m_playing.session;
  session.OnUi([&] {
    hints = Hints(session.Pins(), counts);
    const PinStore &s = session.Pins();
    capture = session.Gui()->HasCapture();
    for (size_t i = 0; i < s.Size(); ++i) {
      const int index = static_cast<int>(i);
      const PinDescription &p = s.Pin(index);
      if (p.data_type == DT_REAL32) {
        const float f = s.Float(index);
        // JSON has no NaN or infinity, so such a value goes out as null.
        values.push_back(std::isfinite(f) ? json(f) : json(nullptr));
      } else if (p.data_type == DT_STRING) {
        values.push_back(s.Text(index));
      } else if (p.data_type == DT_MIDI_STREAM) {
        // A placeholder: values are matched to pins by position, so skipping this one would shift
        // all that follow.
        values.push_back(nullptr);
      } else {
        values.push_back(s.Bits(index));
      }
    }
  });
  std::unique_lock<std::mutex> l(m_mutex);
  std::vector<KeptMidi> kept;
  // Messages already overwritten are skipped: with 300 counted and midi_next at 10, reading starts
  // at 300 - 256 = 44. A midi_next at or past the count yields nothing and stays put.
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
std::vector<std::string> PanelState::Hints(const PinStore &pins, const PlayHintCounts &counts) {
  std::vector<std::string> hints = PlayHints(pins, counts);
  const std::string mouse = MouseHint(pins);
  if (!mouse.empty()) hints.insert(hints.begin(), mouse);
  return hints;
}

uint64_t PanelState::WaitForChange(uint64_t version, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(m_mutex);
  // A counter rather than a flag: each waiter compares it with its own snapshot, so one wake
  // releases all of them and nobody has to reset it. A wake that came before the call is not
  // remembered.
  const uint64_t wakes = m_wakes;
  m_changed.wait_for(l, timeout, [&] { return m_version != version || m_stopped || m_wakes != wakes; });
  // Also returned after a timeout, a wake or a stop, so the caller must compare it with its own
  // version. Once stopped, every call returns at once; a loop needs to check Stopped().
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
  // The ring allows a single consumer, and holding m_mutex here keeps it to one at a time
  // whichever thread calls.
  for (MidiSent m; m_midi_out.Pop(m);) {
    // Message 256 goes to slot 0 over message 0; the stored n still tells them apart.
    m_midi[m_midi_count % kMidiHistory] = {m_midi_count, m.clock, m.message};
    m_hint_counts.MidiOut(m.message);
    ++m_midi_count;
  }
}

void PanelState::Changed() {
  // A cheap fingerprint: pin values (made on the UI thread, after what the
  // audio half sent the GUI half) and the MIDI Out count.
  Session &session = *m_playing.session;
  std::string now;
  session.OnUi([&] {
    session.UiTake(UINT32_MAX);
    const PinStore &s = session.Pins();
    for (size_t i = 0; i < s.Size(); ++i)
      now += std::to_string(s.Bits(static_cast<int>(i))) + s.Text(static_cast<int>(i));
  });
  std::lock_guard<std::mutex> l(m_mutex);
  TakeMidiOutLocked();
  // The count, not the messages, goes in: it grows with each one, so a repeat of the same message
  // still registers as a change.
  now += "|" + std::to_string(m_midi_count);
  if (now != m_last) {
    m_last = now;
    ++m_version;
    m_changed.notify_all();
  }
}

}  // namespace semhost
