// The messages between the keyboard's two halves, carried by the host. A
// message is an id and at most one 32-bit signed payload (size 0 or 4). Ids
// are separate per direction; the audio half takes every GUI-direction id it
// does not know as a note id (12 x octave + semitone, 0..71).
#pragma once

#include <cstdint>
#include <cstring>

// GUI half -> audio half (GUIHOST_SEND_TO_AUDIO, arrives as MOD_GUI_MESSAGE).
enum : int32_t {
  KBMSG_MODE = 400,         // the GUI half's mode (the "Mode" pin value)
  KBMSG_CC_VALUE = 500,     // controller value 0..127, always just before KBMSG_CC_SEND
  KBMSG_CC_SEND = 501,      // controller number 1..127, sent with the stored value
  KBMSG_MIDI_RESET = 999,   // no payload: all notes off, all sound off
  KBMSG_MOD_WHEEL = 1001,   // controller 1 value 0..127
  KBMSG_PITCH_BEND = 1002,  // 14-bit bend 0..16383, 8192 the centre
  // Every other id is a note id: 12 x octave + semitone, 0..71 from this GUI
  // half; payload the velocity 1..127, or 0 for a release.
  KBMSG_NOTE = 0,
  KBMSG_NOTE_LAST = 71,
};

// Audio half -> GUI half (HOST_SEND_TO_GUI, arrives as GUIOP_FROM_AUDIO).
enum : int32_t {
  KBMSG_SHOW_KEY_ON = 888,      // note number as received
  KBMSG_SHOW_KEY_OFF = 889,     // first data byte as received
  KBMSG_SHOW_MOD_WHEEL = 890,   // controller value 0..127
  KBMSG_SHOW_PITCH_BEND = 891,  // 14-bit value 0..16383
  KBMSG_RETRIGGER = 995,        // no payload: re-send held keys
  KBMSG_RESYNC = 996,           // no payload: report mode, show octave, reset
};

constexpr int32_t KBMSG_PAYLOAD_SIZE = 4;

// Reads a message's one 32-bit payload; a missing payload reads as 0.
inline int32_t KbPayload(const void *data) {
  int32_t v = 0;
  if (data) std::memcpy(&v, data, sizeof v);
  return v;
}
