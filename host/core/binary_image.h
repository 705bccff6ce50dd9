// What a plug-in file is, read from its headers before the system loader
// maps it: an ELF or PE image for this machine whose every mapped part lies
// inside the file. The loader trusts those headers; a truncated file would
// make it map past the end and crash the process, so that is refused here,
// and a Windows build given to a Linux host (or the reverse) is named as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace semhost {

// Throws HostError saying what is wrong with the image at `path` for this
// build; returns when the loader may be given it.
void CheckLoadableImage(const std::string &path);
// The same on bytes already read (`name` for the message).
void CheckLoadableImage(const uint8_t *data, size_t size, const std::string &name);

}  // namespace semhost
