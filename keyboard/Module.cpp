#include "Module.h"

#include <iterator>

#include "keyboard/kb_protocol.h"
#include "keyboard/midi_word.h"
#include "se_sdk2/se_pin_table.h"

namespace {

constexpr int32_t kHint = IO_HOST_HINT;
constexpr int32_t kGui = IO_UI_COMMUNICATION | IO_HOST_HINT;

const SEPinRow kPins[] = {
    {"MIDI In", DR_INPUT, DT_MIDI_STREAM, nullptr, nullptr, 0},
    {"MIDI Out", DR_OUT, DT_MIDI_STREAM, nullptr, nullptr, 0},
    {"Transpose", DR_INPUT, DT_CHOICE, "0", "range -128,128", kHint, SEBoundTo<&Module::m_transpose>},
    {"Channel", DR_INPUT, DT_CHOICE, "0",
     "1=0,2=1,3=2,4=3,5=4,6=5,7=6,8=7,9=8,10=9,11=10,12=11,13=12,14=13,15=14,16=15", kHint,
     SEBoundTo<&Module::m_channel>},
    {"Reset Full", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui},
    {"Reset Floats", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui},
    {"Octave", DR_INPUT, DT_CHOICE, nullptr, "range: 0,5", kGui},
    {"Velocity", DR_INPUT, DT_CHOICE, "64", "range 0,127", kGui},
    {"Retrigger", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui},
    {"Octave", DR_OUT, DT_STRING, nullptr, nullptr, kGui},
    {"Mode", DR_INPUT, DT_CHOICE, "0", "Display=0,Display + GUI=1,Disp + Gui + Midi=2,GUI only=3", kGui},
    {"Scroll enable", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui},
    {"Sticky keys", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui},
    {"Black Height", DR_INPUT, DT_CHOICE, "0", "range: 0,100", kGui},
    {"Mod/PW Mouse Mode", DR_INPUT, DT_CHOICE, nullptr, "Mod + Bend=0,Mod only=1,Bend only=2,Off=3,CC Mode=4", kGui},
    {"Sensitivity", DR_INPUT, DT_CHOICE, nullptr, "range: 0,200", kGui},
    {"Y CC", DR_INPUT, DT_CHOICE, nullptr, "range: 0,127", kGui},
    {"X CC", DR_INPUT, DT_CHOICE, nullptr, "range: 0,127", kGui},
    {"Key Width", DR_INPUT, DT_CHOICE, nullptr, "range: 0,10", kGui},
    {"Mod Wheel", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"Pitch Bend", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - C", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - C#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - D", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - D#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - E", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - F", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - F#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - G", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - G#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - A", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - A#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
    {"1 - B", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui},
};
static_assert(std::size(kPins) == PN_COUNT, "one row per pin");

// A note number after transposition, limited to the MIDI range; wide enough
// that no id a sender can put in a message overflows on the way.
int32_t TransposedNote(int64_t note, int16_t transpose) { return midi::Limit(note + transpose, 0, 127); }

}  // namespace

Module::Module(SeHostCallback host_callback, int32_t host_handle) : SEModule_base(host_callback, host_handle) {}

Module::~Module() = default;

bool Module::GetPinProperties(int index, SEPinProperties *props) {
  return FillPinProperties(kPins, index, *this, props);
}

void Module::Open() {
  SEModule_base::Open();
  SetProcessFunction<&Module::ProcessSleep>();
  SendToGui(KBMSG_RETRIGGER, nullptr);
  SendToGui(KBMSG_RESYNC, nullptr);
}

void Module::ProcessSleep(int, int) { CallHost(HOST_SLEEP, 0, 0, nullptr, 0.0f); }

void Module::SendToGui(int32_t id, const int32_t *payload) {
  CallHost(HOST_SEND_TO_GUI, payload ? KBMSG_PAYLOAD_SIZE : 0, id, const_cast<int32_t *>(payload), 0.0f);
}

void Module::SendMidiOut(unsigned clock, int32_t message) {
  // Without pins (a host that never opened us) there is no "MIDI Out" to use.
  if (PinCount() <= PN_MIDI_OUT) return;
  GetPin(PN_MIDI_OUT)->SendMidi(clock, message);
}

void Module::MidiReceived(unsigned time_stamp, int message, short) {
  if (m_mode > 2) return;  // GUI only: nothing shown, nothing passed on
  const int32_t status = message & 0xF0;
  const int32_t channel = message & 0x0F;
  const int32_t d1 = midi::DataByte(message, 1);  // what is shown and passed on alike
  const int32_t d2 = midi::DataByte(message, 2);

  if (status == midi::kSystem) {  // system messages are passed through in mode 2 only
    if (m_mode == 2) PassThrough(time_stamp, message);
    return;
  }

  int32_t payload;
  switch (status) {
    case midi::kController:
      if (d1 == 1) {
        payload = d2;
        SendToGui(KBMSG_SHOW_MOD_WHEEL, &payload);
      }
      break;
    case midi::kPitchBend:
      payload = (d2 << 7) | d1;
      SendToGui(KBMSG_SHOW_PITCH_BEND, &payload);
      break;
    case midi::kNoteOn:
      if (d2 > 0) {
        payload = d1;
        SendToGui(KBMSG_SHOW_KEY_ON, &payload);
        break;
      }
      [[fallthrough]];
    default:  // note off, velocity-0 note on, key and channel pressure, program change
      payload = d1;
      SendToGui(KBMSG_SHOW_KEY_OFF, &payload);
      break;
  }

  if (m_mode != 2) return;
  if (status == midi::kNoteOff || status == midi::kNoteOn)
    PassNote(time_stamp, status, channel, d1, d2);
  else
    PassThrough(time_stamp, message);
}

// A note-on goes out transposed as the setting is now, and is remembered
// under its incoming channel and number; its end goes to the number it went
// out as. The incoming stream may stack note-ons of one note (two sources
// merged): each passes and is counted, so each of its note-offs ends one, as
// a receiver that stacks voices expects. A stacked note-on whose number the
// transpose has moved first ends what sounds at the old number. An end with
// nothing of ours sounding passes as it always did.
void Module::PassNote(unsigned time_stamp, int32_t status, int32_t channel, int32_t d1, int32_t d2) {
  const int32_t number = TransposedNote(d1, m_transpose);
  if (status == midi::kNoteOn && d2 > 0) {
    if (m_sounding.Stacked(channel, d1) > 0 && m_sounding.ThroughNumber(channel, d1) != number)
      EndStack(time_stamp, channel, d1);
    m_sounding.Stack(channel, d1, static_cast<uint8_t>(number));
    SendMidiOut(time_stamp, midi::ChannelMessage(status, channel, number, d2));
    return;
  }
  if (m_sounding.Stacked(channel, d1) == 0) {
    SendMidiOut(time_stamp, midi::ChannelMessage(status, channel, number, d2));
    return;
  }
  m_sounding.Unstack(channel, d1);
  SendMidiOut(time_stamp, midi::ChannelMessage(status, channel, m_sounding.ThroughNumber(channel, d1), d2));
}

void Module::EndStack(unsigned clock, int channel, int note) {
  const int32_t off = midi::ChannelMessage(midi::kNoteOff, channel, m_sounding.ThroughNumber(channel, note), 0);
  for (uint32_t n = m_sounding.Stacked(channel, note); n > 0; --n) SendMidiOut(clock, off);
  m_sounding.EndThrough(channel, note);
}

// A key of the GUI half is down once: a note-on for a key that sounds (the
// host wrote its pin twice) ends the old note first, so every note-on has
// exactly one note-off. The note goes out with "Channel" and "Transpose" as
// they are now; its release goes where the note went. A release with no
// note of ours behind it (a key pin set between 0.001 and 0.1, a key lit by
// incoming MIDI) goes out as it always did.
void Module::PlayKey(int32_t id, int32_t velocity) {
  if (PinCount() <= PN_MIDI_OUT) return;
  const unsigned clock = SampleClock();
  const int key = midi::Limit(id, 0, SoundingNotes::kNotes - 1);
  if (velocity <= 0 && !m_sounding.KeyDown(key)) {
    SendMidiOut(clock, midi::ChannelMessage(midi::kNoteOff, m_channel, TransposedNote(id, m_transpose), 0));
    return;
  }
  if (m_sounding.KeyDown(key)) EndKey(clock, key);
  if (velocity <= 0) return;
  const OutNote note{static_cast<uint8_t>(midi::Limit(m_channel, 0, 15)),
                     static_cast<uint8_t>(TransposedNote(id, m_transpose))};
  m_sounding.PressKey(key, note);
  SendMidiOut(clock, midi::ChannelMessage(midi::kNoteOn, note.channel, note.number, velocity));
}

void Module::EndKey(unsigned clock, int key) {
  const OutNote note = m_sounding.KeyNote(key);
  m_sounding.ReleaseKey(key);
  SendMidiOut(clock, midi::ChannelMessage(midi::kNoteOff, note.channel, note.number, 0));
}

// Leaving a mode ends the notes whose source can no longer end them, at
// once: outside mode 2 no incoming note-off passes (mode 3 reads no MIDI In
// at all), and at mode 0 and below the GUI half sends no releases. Passing
// their endings on in a mode that passes nothing would be through traffic
// the mode says there is none of, and would wait on a source that may never
// send it.
void Module::SetMode(int32_t mode) {
  const unsigned clock = SampleClock();
  if (mode != 2)
    for (int c = 0; c < SoundingNotes::kChannels; ++c)
      for (int n = 0; n < SoundingNotes::kNotes; ++n)
        if (m_sounding.Stacked(c, n) > 0) EndStack(clock, c, n);
  if (mode <= 0)
    for (int k = 0; k < SoundingNotes::kNotes; ++k)
      if (m_sounding.KeyDown(k)) EndKey(clock, k);
  m_mode = mode;
}

// All notes off, then all sound off, on channel 1 whatever "Channel" says,
// and then on every other channel where a note of ours sounds, which the
// first pair does not reach.
void Module::Reset() {
  const unsigned clock = SampleClock();
  for (int c = 0; c < SoundingNotes::kChannels; ++c) {
    if (c != 0 && !m_sounding.Sounds(c)) continue;
    SendMidiOut(clock, midi::ChannelMessage(midi::kController, c, 123, 0));
    SendMidiOut(clock, midi::ChannelMessage(midi::kController, c, 120, 0));
  }
  m_sounding.Clear();
}

void Module::PassThrough(unsigned time_stamp, int32_t message) {
  // The host's word goes on as it came, but never malformed.
  if (const int32_t word = midi::WellFormed(message)) SendMidiOut(time_stamp, word);
}

void Module::GuiMessageReceived(int id, int, void *data) {
  const int32_t ch = m_channel;
  switch (id) {
    case KBMSG_MODE:
      SetMode(KbPayload(data));
      return;
    case KBMSG_CC_VALUE:
      m_ccValue = KbPayload(data);
      return;
    case KBMSG_CC_SEND:
      SendMidiOut(SampleClock(), midi::ChannelMessage(midi::kController, ch, KbPayload(data), m_ccValue));
      return;
    case KBMSG_MIDI_RESET:
      Reset();
      return;
    case KBMSG_MOD_WHEEL:
      SendMidiOut(SampleClock(), midi::ChannelMessage(midi::kController, ch, 0x01, KbPayload(data)));
      return;
    case KBMSG_PITCH_BEND:
      SendMidiOut(SampleClock(), midi::PitchBend(ch, KbPayload(data)));
      return;
    default:  // KBMSG_NOTE: any other id; a payload of 0 or less is a release
      PlayKey(id, KbPayload(data));
      return;
  }
}
