// What the bytes a user gave as text really are, told from their start, so
// that a file of another kind is named as such instead of being quoted byte
// by byte.
#pragma once

#include <string>

namespace semhost {

enum class TextKind {
  Text,        // UTF-8 (or ASCII) without a byte-order mark
  Utf8Marked,  // UTF-8 after a 3-byte byte-order mark
  Utf16,       // with or without a byte-order mark
  MidiFile,    // a Standard MIDI File
  AudioFile,   // WAV, AIFF, FLAC, Ogg
  Binary,      // anything else with NUL bytes
};

TextKind KindOfText(const std::string &start);

// The refusal for a kind other than text: "is UTF-16 text; save it as UTF-8"
// and the like, `expected` naming what was wanted ("a gesture script").
std::string NotTextReason(TextKind kind, const std::string &expected);

}  // namespace semhost
