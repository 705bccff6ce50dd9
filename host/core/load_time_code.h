// Code a library runs on its own, before and beside any call into it, read
// from its file: load-time constructors (ELF .init_array and .ctors entries;
// in a PE image the constructor list MinGW lays out at __CTOR_LIST__, which
// its DLL entry runs at load) and TLS callbacks (PE), which the system runs
// at load and on every thread's start and end. Each is named by the symbol at
// its address where the file has a symbol table, else by its address. The
// toolchain's own are listed apart: crtbegin's frame_dummy in an ELF image
// (by its name, or in a stripped file by its code and place),
// and in a DLL with the C++ runtime linked in, that runtime's initialisers
// (named after its namespaces, __gnu_cxx and std).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace semhost {

struct LoadTimeCode {
  std::vector<std::string> constructors;          // the module's own
  std::vector<std::string> runtime_constructors;  // the toolchain's
  std::vector<std::string> tls_callbacks;
  // A PE image names its constructor list only in its symbol table: without
  // one (stripped, or another toolchain's) the list is not read, and says so.
  bool constructors_unread = false;
};

// Reads any ELF or PE image, whatever this host's platform; throws HostError
// for a file it cannot read that far (see binary_image.h for the checks
// that come first).
LoadTimeCode ReadLoadTimeCode(const uint8_t *data, size_t size, const std::string &name);
LoadTimeCode ReadLoadTimeCode(const std::string &path);

}  // namespace semhost
