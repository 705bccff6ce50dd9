// Short MIDI message words as the keyboard sends them: a status byte with the
// channel in its low nibble, data bytes 0..127, bits 24-31 zero. Settings and
// payloads can lie outside those ranges (a patch or host may set any value),
// so every field is limited here, the one place words are built.
#pragma once

#include <cstdint>

namespace midi {

constexpr int32_t kNoteOff = 0x80;
constexpr int32_t kNoteOn = 0x90;
constexpr int32_t kController = 0xB0;
constexpr int32_t kPitchBend = 0xE0;
constexpr int32_t kSystem = 0xF0;

constexpr int32_t kPitchBendCentre = 8192;
constexpr int32_t kPitchBendMax = 16383;

constexpr int32_t Limit(int64_t v, int32_t low, int32_t high) {
  return static_cast<int32_t>(v < low ? low : v > high ? high : v);
}

// A channel message of `kind` (0x80..0xE0) on channel 0..15.
constexpr int32_t ChannelMessage(int32_t kind, int64_t channel, int64_t d1, int64_t d2) {
  return (kind & 0xF0) | Limit(channel, 0, 15) | Limit(d1, 0, 127) << 8 | Limit(d2, 0, 127) << 16;
}

// A 14-bit pitch bend value split 7/7 over the two data bytes.
constexpr int32_t PitchBend(int64_t channel, int64_t value) {
  const int32_t v = Limit(value, 0, kPitchBendMax);
  return ChannelMessage(kPitchBend, channel, v & 0x7F, v >> 7);
}

// Data byte `n` (1 or 2) of a word from elsewhere, limited to 0..127: a byte
// with bit 7 set is taken as the largest value, never wrapped (a note-on of
// velocity 0x80 stays a note-on).
constexpr int32_t DataByte(int32_t word, int n) { return Limit((word >> (8 * n)) & 0xFF, 0, 127); }

// A word from elsewhere, made well-formed: data bytes limited to 0..127 and
// the top byte cleared. A word without a status byte (bit 7 clear) is no
// MIDI message at all; it comes back as 0, which callers drop.
constexpr int32_t WellFormed(int32_t word) {
  if ((word & 0x80) == 0) return 0;
  return (word & 0xFF) | DataByte(word, 1) << 8 | DataByte(word, 2) << 16;
}

}  // namespace midi
