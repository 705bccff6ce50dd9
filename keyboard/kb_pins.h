// The keyboard's pin list, declared by the audio half and shared by both
// halves: description indices. Pins 0-3 are audio-side; 4-32 belong to the
// GUI half and reach the audio half only as messages.
#pragma once

enum KeyboardPin : int {
  PN_MIDI_IN = 0,
  PN_MIDI_OUT = 1,
  PN_TRANSPOSE = 2,
  PN_CHANNEL = 3,
  PN_RESET_FULL = 4,
  PN_RESET_FLOATS = 5,
  PN_OCTAVE = 6,
  PN_VELOCITY = 7,
  PN_RETRIGGER = 8,
  PN_OCTAVE_TEXT = 9,
  PN_MODE = 10,
  PN_SCROLL_ENABLE = 11,
  PN_STICKY_KEYS = 12,
  PN_BLACK_HEIGHT = 13,
  PN_MOUSE_MODE = 14,
  PN_SENSITIVITY = 15,
  PN_Y_CC = 16,
  PN_X_CC = 17,
  PN_KEY_WIDTH = 18,
  PN_MOD_WHEEL = 19,
  PN_PITCH_BEND = 20,
  PN_KEY_C = 21,  // 21 + semitone, up to PN_KEY_B
  PN_KEY_B = 32,
  PN_COUNT = 33,
};
