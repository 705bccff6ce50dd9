/*
 * Sorts text input by its first bytes and words the refusal for what is not text. Known signatures
 * are tested before NUL bytes, because audio, MIDI and UTF-16 data usually hold NULs and would
 * otherwise count as merely binary.
 */
#include "host/core/text_kind.h"

namespace semhost {

namespace {

// With position 0, rfind compares at the start only and does not search the rest.
bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TextKind KindOfText(const std::string &start) {
  if (StartsWith(start, "\xEF\xBB\xBF")) return TextKind::Utf8Marked;
  if (StartsWith(start, "MThd")) return TextKind::MidiFile;
  for (const char *audio : {"RIFF", "RIFX", "RF64", "FORM", "fLaC", "OggS"})
    if (StartsWith(start, audio)) return TextKind::AudioFile;
  if (StartsWith(start, "\xFF\xFE") || StartsWith(start, "\xFE\xFF")) return TextKind::Utf16;
  // "A\0B\0" has its first NUL at 1 and another at 3, so it is UTF-16; "A\0" alone is too short to
  // tell and counts as binary.
  const size_t nul = start.find('\0');
  if (nul == std::string::npos) return TextKind::Text;
  // Unmarked UTF-16 of ASCII text: every other byte zero from the start.
  if (nul <= 1 && start.size() >= nul + 3 && start[nul + 2] == '\0') return TextKind::Utf16;
  return TextKind::Binary;
}

std::string NotTextReason(TextKind kind, const std::string &expected) {
  switch (kind) {
    case TextKind::Utf16:
      return "is UTF-16 text; save it as UTF-8";
    case TextKind::MidiFile:
      return "is a Standard MIDI File, not " + expected;
    case TextKind::AudioFile:
      return "is an audio file, not " + expected;
    case TextKind::Binary:
      return "is binary (it holds NUL bytes), not " + expected;
    // Both text kinds give an empty reason.
    default:
      return {};
  }
}

}  // namespace semhost
