#include "Module.h"

#include <iterator>

#include "keyboard/kb_protocol.h"
#include "keyboard/midi_word.h"

namespace {

struct PinRow {
  const char *name;
  int32_t direction;
  int32_t data_type;
  const char *default_text;
  const char *type_detail;
  int32_t flags;
  int16_t Module::*bound;  // member the framework keeps equal to the pin, or null
};

constexpr int32_t kHint = IO_HOST_HINT;
constexpr int32_t kGui = IO_UI_COMMUNICATION | IO_HOST_HINT;

const PinRow kPins[] = {
    {"MIDI In", DR_INPUT, DT_MIDI_STREAM, nullptr, nullptr, 0, nullptr},
    {"MIDI Out", DR_OUT, DT_MIDI_STREAM, nullptr, nullptr, 0, nullptr},
    {"Transpose", DR_INPUT, DT_CHOICE, "0", "range -128,128", kHint, &Module::m_transpose},
    {"Channel", DR_INPUT, DT_CHOICE, "0",
     "1=0,2=1,3=2,4=3,5=4,6=5,7=6,8=7,9=8,10=9,11=10,12=11,13=12,14=13,15=14,16=15", kHint,
     &Module::m_channel},
    {"Reset Full", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui, nullptr},
    {"Reset Floats", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui, nullptr},
    {"Octave", DR_INPUT, DT_CHOICE, nullptr, "range: 0,5", kGui, nullptr},
    {"Velocity", DR_INPUT, DT_CHOICE, "64", "range 0,127", kGui, nullptr},
    {"Retrigger", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui, nullptr},
    {"Octave", DR_OUT, DT_STRING, nullptr, nullptr, kGui, nullptr},
    {"Mode", DR_INPUT, DT_CHOICE, "0", "Display=0,Display + GUI=1,Disp + Gui + Midi=2,GUI only=3",
     kGui, nullptr},
    {"Scroll enable", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui, nullptr},
    {"Sticky keys", DR_INPUT, DT_SWITCH, nullptr, nullptr, kGui, nullptr},
    {"Black Height", DR_INPUT, DT_CHOICE, "0", "range: 0,100", kGui, nullptr},
    {"Mod/PW Mouse Mode", DR_INPUT, DT_CHOICE, nullptr,
     "Mod + Bend=0,Mod only=1,Bend only=2,Off=3,CC Mode=4", kGui, nullptr},
    {"Sensitivity", DR_INPUT, DT_CHOICE, nullptr, "range: 0,200", kGui, nullptr},
    {"Y CC", DR_INPUT, DT_CHOICE, nullptr, "range: 0,127", kGui, nullptr},
    {"X CC", DR_INPUT, DT_CHOICE, nullptr, "range: 0,127", kGui, nullptr},
    {"Key Width", DR_INPUT, DT_CHOICE, nullptr, "range: 0,10", kGui, nullptr},
    {"Mod Wheel", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"Pitch Bend", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - C", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - C#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - D", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - D#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - E", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - F", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - F#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - G", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - G#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - A", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - A#", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
    {"1 - B", DR_INPUT, DT_REAL32, nullptr, nullptr, kGui, nullptr},
};
static_assert(std::size(kPins) == PN_COUNT, "one row per pin");

// A note number after transposition, limited to the MIDI range; wide enough
// that no id a sender can put in a message overflows on the way.
int32_t TransposedNote(int64_t note, int16_t transpose) { return midi::Limit(note + transpose, 0, 127); }

}  // namespace

Module::Module(SeHostCallback host_callback, int32_t host_handle)
    : SEModule_base(host_callback, host_handle) {}

Module::~Module() = default;

bool Module::GetPinProperties(int index, SEPinProperties *props) {
  if (index < 0 || index >= PN_COUNT) return false;
  const PinRow &row = kPins[index];
  props->pin_name = row.name;
  props->direction = row.direction;
  props->data_type = row.data_type;
  props->default_text = row.default_text;
  props->type_detail = row.type_detail;
  props->flags = row.flags;
  props->value_address = row.bound ? &(this->*row.bound) : nullptr;
  return true;
}

void Module::Open() {
  SEModule_base::Open();
  SetProcessFunction<&Module::ProcessSleep>();
  SendToGui(KBMSG_RETRIGGER, nullptr);
  SendToGui(KBMSG_RESYNC, nullptr);
}

void Module::ProcessSleep(int, int) { CallHost(HOST_SLEEP, 0, 0, nullptr, 0.0f); }

void Module::SendToGui(int32_t id, const int32_t *payload) {
  CallHost(HOST_SEND_TO_GUI, payload ? KBMSG_PAYLOAD_SIZE : 0, id,
           const_cast<int32_t *>(payload), 0.0f);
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
  const int32_t d1 = (message >> 8) & 0xFF;
  const int32_t d2 = (message >> 16) & 0xFF;

  if (status == midi::kSystem) {  // system messages are passed through in mode 2 only
    if (m_mode == 2) PassThrough(time_stamp, message);
    return;
  }

  int32_t payload;
  switch (status) {
    case 0xB0:
      if (d1 == 1) {
        payload = d2;
        SendToGui(KBMSG_SHOW_MOD_WHEEL, &payload);
      }
      break;
    case 0xE0:
      payload = (d2 << 7) | d1;
      SendToGui(KBMSG_SHOW_PITCH_BEND, &payload);
      break;
    case 0x90:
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
  if (m_transpose != 0 && (status == midi::kNoteOff || status == midi::kNoteOn))
    SendMidiOut(time_stamp, midi::ChannelMessage(status, channel, TransposedNote(d1, m_transpose), d2));
  else
    PassThrough(time_stamp, message);
}

void Module::PassThrough(unsigned time_stamp, int32_t message) {
  // The host's word goes on as it came, but never malformed.
  if (const int32_t word = midi::WellFormed(message)) SendMidiOut(time_stamp, word);
}

void Module::GuiMessageReceived(int id, int, void *data) {
  const int32_t ch = m_channel;
  switch (id) {
    case KBMSG_MODE:
      m_mode = KbPayload(data);
      return;
    case KBMSG_CC_VALUE:
      m_ccValue = KbPayload(data);
      return;
    case KBMSG_CC_SEND:
      SendMidiOut(SampleClock(), midi::ChannelMessage(midi::kController, ch, KbPayload(data), m_ccValue));
      return;
    case KBMSG_MIDI_RESET:
      // Status 0xB0 whatever the channel: all notes off, then all sound off.
      SendMidiOut(SampleClock(), 0x00007BB0);
      SendMidiOut(SampleClock(), 0x000078B0);
      return;
    case KBMSG_MOD_WHEEL:
      SendMidiOut(SampleClock(), midi::ChannelMessage(midi::kController, ch, 0x01, KbPayload(data)));
      return;
    case KBMSG_PITCH_BEND:
      SendMidiOut(SampleClock(), midi::PitchBend(ch, KbPayload(data)));
      return;
    default: {  // KBMSG_NOTE: any other id; a payload of 0 or less is a release
      const int32_t velocity = KbPayload(data);
      const int32_t note = TransposedNote(id, m_transpose);
      SendMidiOut(SampleClock(), velocity > 0 ? midi::ChannelMessage(midi::kNoteOn, ch, note, velocity)
                                              : midi::ChannelMessage(midi::kNoteOff, ch, note, 0));
      return;
    }
  }
}
