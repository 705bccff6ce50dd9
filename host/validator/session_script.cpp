/*
 * Plays one random script into several sessions and finds where two of them first part. A block
 * draws one input signal and one seed for the events, gives both to each session, and only then
 * runs them, so sessions of the same module meet the same play. The current input segment, the
 * walk and the generator carry over between blocks, so a block depends on those played before it.
 * Two sessions are compared right after a block, from the buffers and sent lists it left.
 */
#include "host/validator/session_script.h"

#include <cstring>

#include "host/validator/check_support.h"

namespace semhost::check {

// 0.0f and -0.0f compare equal as floats, but give 0x00000000 and 0x80000000 here.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

namespace {

// A setting a user could pick: inside what the pin declares (a module's
// outputs past its limits are checked elsewhere; a NaN gain, say, would
// hold every later output still and hide what these comparisons look for).
PinValue Setting(const PinDescription &pin, std::mt19937 &rng) {
  switch (pin.data_type) {
    case DT_REAL32:
      // Nine values, 0 to 2 in steps of 0.25.
      return PinValue::OfFloat(static_cast<float>(rng() % 9) * 0.25f);
    case DT_SWITCH:
      return PinValue::OfInt(static_cast<int32_t>(rng() % 2));
    case DT_CHOICE:
    case DT_INT32: {
      const TypeDetail d = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
      // Both ends can be drawn: low -2 and high 3 give a span of 6, so -2 to 3. A range with high
      // below low falls through to the choices below.
      if (d.kind == TypeDetail::Range && d.high >= d.low)
        return PinValue::OfInt(d.low + static_cast<int32_t>(rng() % (static_cast<uint32_t>(d.high - d.low) + 1)));
      if (!d.items.empty()) return PinValue::OfInt(d.items[rng() % d.items.size()].second);
      return PinValue::OfInt(static_cast<int32_t>(rng() % 8));
    }
    default: {
      PinValue t;
      t.text = "text";
      return t;
    }
  }
}

}  // namespace

// A stream moves by at most 0.01 a sample and is halved once past 0.8 either way: 0.805 becomes
// 0.4025. A held segment draws nothing from the generator.
float SessionScript::Next(const Segment &s) {
  if (!s.streaming) return s.value;
  m_walk += static_cast<float>(static_cast<int>(m_rng() % 201) - 100) / 10000.0f;
  if (m_walk > 0.8f || m_walk < -0.8f) m_walk *= 0.5f;
  return m_walk;
}

void SessionScript::Block(const std::vector<Session *> &sessions) {
  // A new stretch of input starts at a random sample of one block in three:
  // a stream, or a step to a value that then holds (perhaps the same one).
  const bool change = m_rng() % 3 == 0;
  const int offset = static_cast<int>(m_rng() % static_cast<uint32_t>(m_block));
  Segment next = m_segment;
  if (change) {
    next.streaming = m_rng() % 10 < 3;
    next.value =
        m_rng() % 4 == 0 ? m_segment.value : static_cast<float>(static_cast<int>(m_rng() % 1001) - 500) / 1000.0f;
    if (!next.streaming) m_walk = next.value;
  }
  std::vector<float> input(static_cast<size_t>(m_block));
  for (int i = 0; i < m_block; ++i) input[static_cast<size_t>(i)] = Next(change && i >= offset ? next : m_segment);
  const uint32_t events = m_rng();
  for (Session *s : sessions) {
    AudioInstance &a = s->Audio();
    for (const auto &pin : a.Pins())
      if (pin.audio_number >= 0 && pin.IsInput() && pin.data_type == DT_FSAMPLE && a.Buffer(pin.audio_number))
        std::memcpy(a.Buffer(pin.audio_number), input.data(), input.size() * sizeof(float));
    // Events draws from m_rng, so the seeded copy takes its place during the call. Swapping back
    // keeps the number of draws made there from shifting the script's later blocks.
    std::mt19937 same(events);  // every session the same events
    std::swap(same, m_rng);
    Events(*s, a.Clock(), offset, change, next.streaming);
    std::swap(same, m_rng);
  }
  // Only now, because the samples before the offset still came from the old segment.
  if (change) m_segment = next;
  for (Session *s : sessions) s->RunTo(s->Audio().Clock() + static_cast<uint32_t>(m_block));
}

void SessionScript::Events(Session &s, uint32_t clock, int offset, bool step, bool streaming) {
  AudioInstance &a = s.Audio();
  // The announcement falls on the sample where the new segment begins: clock 512 and offset 40
  // give 552.
  if (step)
    for (const auto &pin : a.Pins())
      if (pin.audio_number >= 0 && pin.IsInput() && pin.data_type == DT_FSAMPLE)
        a.ScheduleState(pin.audio_number, streaming ? PIN_STREAMING : PIN_CHANGED_ONCE, clock + offset);
  if (m_rng() % 8 == 0) {
    std::vector<const PinDescription *> settings;
    for (const auto &pin : s.Pins().Pins())
      if (pin.IsInput() && pin.data_type != DT_FSAMPLE && pin.data_type != DT_MIDI_STREAM) settings.push_back(&pin);
    if (!settings.empty()) {
      const PinDescription &pin = *settings[m_rng() % settings.size()];
      s.SetPin(pin.index, Setting(pin, m_rng));
    }
  }
  if (s.HasMidiIn() && m_rng() % 3 == 0) {
    const int32_t note = static_cast<int32_t>(48 + m_rng() % 24) << 8, channel = static_cast<int32_t>(m_rng() % 2);
    const uint32_t on = clock + m_rng() % static_cast<uint32_t>(m_block);
    // Status and channel fill the low byte, then note, then velocity: note 60 on channel 1 is
    // 0x643C91.
    s.ScheduleMidiIn(0x90 | channel | note | 100 << 16, on);
    // With blocks of 256 the note-off comes 0 to 511 samples after its note-on, so a note can
    // sound on into later blocks.
    s.ScheduleMidiIn(0x80 | channel | note, on + m_rng() % static_cast<uint32_t>(2 * m_block));
  }
  if (s.HasGui() && m_rng() % 6 == 0) {
    const int x = static_cast<int>(m_rng() % 140), y = static_cast<int>(m_rng() % 50);
    s.Mouse(GUIOP_MOUSE_DOWN, x, y, 0);
    s.Mouse(GUIOP_MOUSE_MOVE, x + 7, y, 0);
    s.Mouse(GUIOP_MOUSE_UP, x + 7, y, 0);
  }
}

// Samples are compared first, pin by pin, then MIDI, then states; the first mismatch in that order
// is returned, which need not be the earliest in time. Both sessions must stand at the same clock,
// as only the first one's is read.
std::string FirstDifference(Session &a, Session &b, int count) {
  AudioInstance &x = a.Audio(), &y = b.Audio();
  const uint32_t start = x.Clock() - static_cast<uint32_t>(count);
  std::string why;
  for (const auto &pin : x.Pins()) {
    if (pin.audio_number < 0 || pin.direction != DR_OUT || pin.data_type != DT_FSAMPLE) continue;
    const float *p = x.Buffer(pin.audio_number), *q = y.Buffer(pin.audio_number);
    for (int i = 0; p && q && i < count && why.empty(); ++i)
      if (Bits(p[i]) != Bits(q[i]))
        why = "output \"" + pin.name + "\" at clock " + std::to_string(start + static_cast<uint32_t>(i)) + " is " +
              std::to_string(p[i]) + " (" + Hex(Bits(p[i])) + ") against " + std::to_string(q[i]) + " (" +
              Hex(Bits(q[i])) + ")";
  }
  const auto &m = x.MidiSentList(), &n = y.MidiSentList();
  // Running to the longer list catches an extra message: with three against two, the third is
  // reported against "nothing".
  for (size_t k = 0; why.empty() && k < std::max(m.size(), n.size()); ++k) {
    if (k < m.size() && k < n.size() && m[k].clock == n[k].clock && m[k].pin == n[k].pin &&
        m[k].message == n[k].message)
      continue;
    const auto say = [](const std::vector<MidiSent> &l, size_t i) {
      return i < l.size() ? Hex(static_cast<uint32_t>(l[i].message)) + " at clock " + std::to_string(l[i].clock)
                          : std::string("nothing");
    };
    why = "MIDI message " + std::to_string(k + 1) + " of the block is " + say(m, k) + " against " + say(n, k);
  }
  const auto &s = x.StatesSent(), &t = y.StatesSent();
  for (size_t k = 0; why.empty() && k < std::max(s.size(), t.size()); ++k) {
    if (k < s.size() && k < t.size() && s[k].clock == t[k].clock && s[k].pin == t[k].pin && s[k].state == t[k].state)
      continue;
    const auto say = [](const std::vector<StateSent> &l, size_t i) {
      return i < l.size() ? "state " + std::to_string(l[i].state) + " of pin " + std::to_string(l[i].pin) +
                                " at clock " + std::to_string(l[i].clock)
                          : std::string("nothing");
    };
    why = "output state " + std::to_string(k + 1) + " of the block is " + say(s, k) + " against " + say(t, k);
  }
  return why;
}

}  // namespace semhost::check
