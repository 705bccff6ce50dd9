// The GUI half's state: opening, setting copies, float pins to messages,
// animation from the audio half, resets and retriggers.
#include "keyboard/GuiModule.h"

#include <cstring>

#include "keyboard/kb_protocol.h"
#include "keyboard/midi_word.h"

// 12 x octave, with the octave limited to the pin's range 0..5: the pin can
// hold any integer, and ids from 72 up are the control ids of the audio half
// (12 x 33 + 4 is 400, which sets its mode; 12 x 83 + 3 is 999, a reset).
int32_t GuiModule::NoteOffset(int32_t octave) { return 12 * midi::Limit(octave, kLowestOctave, kHighestOctave); }

void GuiModule::SetOctave(int32_t octave) {
  m_octave = octave;
  m_noteOffset = NoteOffset(m_octave);
  ShowOctave();
}

GuiModule::GuiModule(SeHostCallback host_callback, int32_t host_handle) : SEGUI_base(host_callback, host_handle) {
  CallHost(GUIHOST_3, 100, 50, nullptr, 0.0f);
  CallHost(GUIHOST_11, 0, 0, nullptr, 0.0f);
  CallHost(GUIHOST_13, 3, 0, nullptr, 0.0f);
}

GuiModule::~GuiModule() = default;

void GuiModule::GuiOp8(void *ptr) {
  if (!ptr) return;
  int32_t third;
  std::memcpy(&third, static_cast<const char *>(ptr) + 2 * sizeof(int32_t), sizeof third);
  CallHost(GUIHOST_12, third, 0, nullptr, 0.0f);
}

void GuiModule::Open(bool flag) {
  SEGUI_base::Open(flag);
  m_updatingPins = false;

  // Opened while keys are down: this half's, opened again, or a closed
  // half's, whose key pins the host still holds at their level (a button
  // down as the panel closed, a sticky key). The key pins go to 0 below
  // without a word, so their releases go now, under the note ids they were
  // played as.
  const int32_t held_offset = m_playedKeys ? m_noteOffset : NoteOffset(GetPin(PN_OCTAVE)->GetInt());
  for (int k = 0; k < 12; ++k) {
    int32_t release = 0;
    if (Played(k) || GetPin(PN_KEY_C + k)->GetFloat() > 0.001f)
      SendToAudio(held_offset + k, KBMSG_PAYLOAD_SIZE, &release);
  }

  // Unguarded on purpose: these reach PinChanged like any other write.
  GetPin(PN_PITCH_BEND)->SetFloat(0.5f);
  GetPin(PN_MOD_WHEEL)->SetFloat(0.0f);

  ReadControllers();
  m_mouseMode = static_cast<int16_t>(GetPin(PN_MOUSE_MODE)->GetInt());
  m_sensitivity = static_cast<int16_t>(GetPin(PN_SENSITIVITY)->GetInt());
  if (m_sensitivity <= 0) GetPin(PN_SENSITIVITY)->SetInt(100);  // the notification copies it

  m_scrollEnable = GetPin(PN_SCROLL_ENABLE)->GetInt() != 0;
  m_stickyKeys = GetPin(PN_STICKY_KEYS)->GetInt() != 0;
  m_blackHeight = static_cast<int16_t>(GetPin(PN_BLACK_HEIGHT)->GetInt());
  if (m_blackHeight <= 0) GetPin(PN_BLACK_HEIGHT)->SetInt(66);

  m_currentKey = kNoKey;
  m_pressX = 0;
  m_pressY = 0;

  SetOctave(GetPin(PN_OCTAVE)->GetInt());

  m_lastModSent = 0;
  m_lastBendSent = midi::kPitchBendCentre;
  m_animating = false;
  m_playedKeys = 0;

  m_mode = GetPin(PN_MODE)->GetInt();
  if (m_mode > 3) m_mode = 3;

  const int32_t velocity = GetPin(PN_VELOCITY)->GetInt();
  if (velocity > 0) {
    m_velocity = velocity;
  } else {
    m_velocity = 127;
    GetPin(PN_VELOCITY)->SetInt(127);
  }

  ResetFloats();
}

void GuiModule::SendToAudio(int id, int size, void *data) { CallHost(GUIHOST_SEND_TO_AUDIO, size, id, data, 0.0f); }

void GuiModule::SendKey(int note_id, float level) {
  if (m_mode <= 0 || m_animating) return;
  int32_t payload = level >= 0.1f ? m_noteVelocity : 0;
  SendToAudio(note_id, KBMSG_PAYLOAD_SIZE, &payload);
  const int key = note_id - m_noteOffset;
  if (key < 0 || key >= 12) return;
  const uint16_t bit = static_cast<uint16_t>(1u << key);
  m_playedKeys = static_cast<uint16_t>(payload > 0 ? m_playedKeys | bit : m_playedKeys & ~bit);
}

void GuiModule::SendMidiReset() {
  SendToAudio(KBMSG_MIDI_RESET, 0, nullptr);
  m_playedKeys = 0;
}

// The copies keep the pins' low 16 bits; SendController decides what a
// number outside the controllers means.
void GuiModule::ReadControllers() {
  m_yController = static_cast<int16_t>(GetPin(PN_Y_CC)->GetInt());
  m_xController = static_cast<int16_t>(GetPin(PN_X_CC)->GetInt());
}

// Controllers 1..127 only: 0 means none, and a patch may hold any number,
// which is no controller; limiting it would send 127, a channel mode message.
void GuiModule::SendController(double level, int controller) {
  if (controller < 1 || controller > 127) return;
  int32_t value = midi::Limit(TruncToInt(level * 127.0), 0, 127);
  SendToAudio(KBMSG_CC_VALUE, KBMSG_PAYLOAD_SIZE, &value);
  int32_t number = controller;
  SendToAudio(KBMSG_CC_SEND, KBMSG_PAYLOAD_SIZE, &number);
}

void GuiModule::ResendHeldKeys() {
  SendMidiReset();
  for (int k = 0; k < 12; ++k) {
    const float level = GetPin(PN_KEY_C + k)->GetFloat();
    if (level > 0.001f) SendKey(m_noteOffset + k, level);
  }
}

void GuiModule::ResetFloats(bool keep_played_keys) {
  const RaisedFlag updating(m_updatingPins);
  GetPin(PN_PITCH_BEND)->SetFloat(0.5f);
  GetPin(PN_MOD_WHEEL)->SetFloat(0.0f);
  for (int k = 0; k < 12; ++k)
    if (!(keep_played_keys && Played(k))) GetPin(PN_KEY_C + k)->SetFloat(0.0f);
}

void GuiModule::PinChanged(GuiPinRef *pin) {
  if (m_updatingPins) return;
  const int index = pin->index;
  switch (index) {
    case PN_RESET_FULL:
      if (pin->GetInt() != 0) {
        ResetFloats();
        SendMidiReset();
      }
      break;
    case PN_RESET_FLOATS:  // the display only: a key still sounding stays down
      if (pin->GetInt() != 0) ResetFloats(true);
      break;
    case PN_OCTAVE:
      SetOctave(pin->GetInt());
      SendMidiReset();
      ResendHeldKeys();
      break;
    case PN_VELOCITY:
      m_velocity = pin->GetInt();
      break;
    case PN_RETRIGGER:
      if (pin->GetInt() != 0) ResendHeldKeys();
      break;
    case PN_MODE: {
      m_mode = pin->GetInt();
      int32_t mode = m_mode;
      SendToAudio(KBMSG_MODE, KBMSG_PAYLOAD_SIZE, &mode);
      if (m_mode <= 0) m_playedKeys = 0;  // the audio half ends their notes now
      break;
    }
    case PN_SCROLL_ENABLE:
      m_scrollEnable = pin->GetInt() != 0;
      break;
    case PN_STICKY_KEYS:
      m_stickyKeys = pin->GetInt() != 0;
      break;
    case PN_BLACK_HEIGHT:
      m_blackHeight = static_cast<int16_t>(pin->GetInt());
      break;
    case PN_MOUSE_MODE:
      m_mouseMode = static_cast<int16_t>(pin->GetInt());
      break;
    case PN_SENSITIVITY:
      m_sensitivity = static_cast<int16_t>(pin->GetInt());
      break;
    case PN_Y_CC:
    case PN_X_CC:
      ReadControllers();
      break;
    case PN_MOD_WHEEL:
      if (m_mode > 0) {
        int32_t v = midi::Limit(TruncToInt(pin->GetFloat() * 127.0), 0, 127);
        if (v != m_lastModSent) {
          m_lastModSent = v;
          SendToAudio(KBMSG_MOD_WHEEL, KBMSG_PAYLOAD_SIZE, &v);
        }
      }
      break;
    case PN_PITCH_BEND: {
      int32_t v = midi::Limit(TruncToInt(pin->GetFloat() * 16384.0), 0, midi::kPitchBendMax);
      if (v != m_lastBendSent) {
        m_lastBendSent = v;
        SendToAudio(KBMSG_PITCH_BEND, KBMSG_PAYLOAD_SIZE, &v);
      }
      break;
    }
    default:
      break;
  }
  if (m_animating) return;
  if (index >= PN_KEY_C && index <= PN_KEY_B) SendKey(m_noteOffset + index - PN_KEY_C, GetPin(index)->GetFloat());
}

void GuiModule::ReceiveFromAudio(int id, int, void *data) {
  switch (id) {
    case KBMSG_SHOW_KEY_ON:
    case KBMSG_SHOW_KEY_OFF: {
      if (m_mode > 2) return;
      const int32_t note = KbPayload(data);
      if (note < m_noteOffset || note >= m_noteOffset + 12) return;
      // A key this half played stays down until it is let go here, or its
      // note would never end.
      if (id == KBMSG_SHOW_KEY_OFF && Played(note - m_noteOffset)) return;
      const RaisedFlag animating(m_animating);
      GetPin(note - m_noteOffset + PN_KEY_C)->SetFloat(id == KBMSG_SHOW_KEY_ON ? 1.0f : 0.0f);
      return;
    }
    case KBMSG_SHOW_MOD_WHEEL: {
      if (m_mode > 2) return;
      const RaisedFlag updating(m_updatingPins);
      GetPin(PN_MOD_WHEEL)->SetFloat(static_cast<float>(KbPayload(data)) * 0.0078740157f);
      return;
    }
    case KBMSG_SHOW_PITCH_BEND: {
      double v = KbPayload(data) / static_cast<double>(midi::kPitchBendMax);
      if (v > 0.49999 && v < 0.5001) v = 0.5;
      const RaisedFlag updating(m_updatingPins);
      GetPin(PN_PITCH_BEND)->SetFloat(static_cast<float>(v));
      return;
    }
    case KBMSG_RETRIGGER:
      ResendHeldKeys();
      return;
    case KBMSG_RESYNC: {
      m_mode = GetPin(PN_MODE)->GetInt();
      int32_t mode = m_mode;
      SendToAudio(KBMSG_MODE, KBMSG_PAYLOAD_SIZE, &mode);
      SetOctave(GetPin(PN_OCTAVE)->GetInt());
      SendMidiReset();
      return;
    }
    default:
      return;
  }
}
