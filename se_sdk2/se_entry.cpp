// The library's two exports.
#include "se_entry.h"

#include "SEGUI_base.h"
#include "SEModule_base.h"

// A null record answers 0 with nothing written. A non-zero index also answers 0, but the revision
// has been set by then.
SE_EXPORT int32_t SE_CDECL getModuleProperties(int32_t index, ModuleDescription *desc) noexcept {
  if (!desc) return 0;
  desc->interface_revision = SE_INTERFACE_REVISION;  // before the index is looked at
  if (index != 0) return 0;
  const se_plugin::Description &d = se_plugin::kDescription;
  desc->name = d.name;
  desc->id = d.name;
  desc->about = d.about;
  // Without has_flags the field keeps what the caller had there.
  if (d.has_flags) desc->flags = d.flags;
  return 1;
}

// Hands out the new half's record, not the object. An exception becomes null here, because one
// leaving a noexcept function would end the process.
SE_EXPORT void *SE_CDECL makeModule(int32_t index, int32_t kind, SeHostCallback callback,
                                    int32_t host_handle) noexcept {
  if (index != 0) return nullptr;
  try {
    switch (kind) {
      case SE_KIND_AUDIO:
        if (SEModule_base *m = se_plugin::MakeAudioHalf(callback, host_handle)) return m->Record();
        return nullptr;
      case SE_KIND_GUI:
        if (SEGUI_base *g = se_plugin::MakeGuiHalf(callback, host_handle)) return g->Record();
        return nullptr;
      default:
        return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}
