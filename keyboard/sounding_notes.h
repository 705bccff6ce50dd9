// The notes the audio half has sent on and not yet ended, by what started
// them, each with the channel and number it went out as: its end goes there
// whatever "Transpose", "Channel", the mode or the octave did meanwhile.
// Fixed tables (no allocation, no lock), filled and read from the event and
// message handlers only.
#pragma once

#include <cstdint>

struct OutNote {
  uint8_t channel;  // 0..15
  uint8_t number;   // 0..127
};

class SoundingNotes {
 public:
  static constexpr int kChannels = 16;
  static constexpr int kNotes = 128;

  // Keys of the GUI half, by note id 0..127. A key is down or up: it has one
  // note at a time.
  bool KeyDown(int key) const { return m_keys[key].down; }
  OutNote KeyNote(int key) const { return m_keys[key].note; }
  void PressKey(int key, OutNote note) { m_keys[key] = {true, note}; }
  void ReleaseKey(int key) { m_keys[key].down = false; }

  // Notes passed through, by incoming channel and number. The incoming
  // stream may stack note-ons of one note, so each has a count of the
  // note-ons it sent, all at one outgoing number on its own channel.
  uint32_t Stacked(int channel, int note) const { return m_through[channel][note].count; }
  uint8_t ThroughNumber(int channel, int note) const { return m_through[channel][note].number; }
  void Stack(int channel, int note, uint8_t number) {
    m_through[channel][note].number = number;
    ++m_through[channel][note].count;
  }
  void Unstack(int channel, int note) { --m_through[channel][note].count; }
  void EndThrough(int channel, int note) { m_through[channel][note].count = 0; }

  // Whether any note of ours sounds on `channel` (0..15).
  bool Sounds(int channel) const;

  void Clear();

 private:
  struct KeyState {
    bool down = false;
    OutNote note{};
  };
  struct ThroughState {
    uint32_t count = 0;
    uint8_t number = 0;
  };
  KeyState m_keys[kNotes];
  ThroughState m_through[kChannels][kNotes];
};
