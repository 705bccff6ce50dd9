// Standard MIDI Files, through libsmf where the build has it: the channel
// and system messages of every track, in time order, with the file's tempo
// map applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace semhost {

struct TimedMidi {
  double seconds;
  int32_t message;  // short MIDI message word: status, data 1 << 8, data 2 << 16
};

bool MidiFilesSupported();
// Meta events and system exclusive messages are left out. Throws HostError
// for an unreadable file.
std::vector<TimedMidi> ReadMidiFile(const std::string &path);
// One track, 960 pulses per quarter note at 120 bpm.
void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &events);

// "Note On  ch 1  60 (C4)  vel 64" and the like.
std::string DescribeMidi(int32_t message);

}  // namespace semhost
