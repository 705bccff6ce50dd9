// What a deliverable supplies to the library's two exports. Each deliverable
// defines these once, next to its module classes.
#pragma once

#include <cstdint>

#include "se_abi.h"

class SEModule_base;
class SEGUI_base;

namespace se_plugin {

struct Description {
  const char *name;   // also the identifier
  const char *about;  // lines split by '\n'
  bool has_flags;     // only a type with a GUI half writes the flags field
  int32_t flags;
};

extern const Description kDescription;

// Each returns a new object, or null (kind not offered, or out of memory).
SEModule_base *MakeAudioHalf(SeHostCallback callback, int32_t host_handle);
SEGUI_base *MakeGuiHalf(SeHostCallback callback, int32_t host_handle);

}  // namespace se_plugin
