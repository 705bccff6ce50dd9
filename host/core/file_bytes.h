// A whole file's bytes, for the readers that check every byte themselves
// (MIDI files, plug-in images).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace semhost {

// Throws HostError when the file cannot be read or holds more than
// `max_bytes` (`what` names the kind of file in that message).
std::vector<uint8_t> ReadFileBytes(const std::string &path, uint64_t max_bytes, const std::string &what);

}  // namespace semhost
