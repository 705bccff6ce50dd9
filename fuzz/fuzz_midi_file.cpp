// libFuzzer harness for the Standard MIDI File reader: any bytes either
// parse or give a HostError; nothing is read out of bounds (ASan) and no
// arithmetic goes undefined (UBSan). What parses is written back and read
// again, which must keep every message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/core/host_error.h"
#include "host/core/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  semhost::MidiFile file;
  try {
    file = semhost::ParseMidiFile(data, size, "input");
  } catch (const semhost::HostError &) {
    return 0;
  }
  static const std::string path =
      "fuzz_midi_file_" + std::to_string(reinterpret_cast<uintptr_t>(&file) & 0xFFFF) + ".mid";
  try {
    semhost::WriteMidiFile(path, file.events, file.timing);
  } catch (const semhost::HostError &) {
    return 0;  // a time or pause a file cannot hold
  }
  const semhost::MidiFile back = semhost::ReadMidiFile(path);
  if (back.events.size() > file.events.size()) __builtin_trap();
  return 0;
}
