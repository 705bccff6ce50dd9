// A loaded .sem: its two exports and the module description at index 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/core/dynamic_library.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

struct PluginDescription {
  std::string name;
  std::string id;
  std::string about;
  int32_t flags = 0;  // as left in the record; the host fills 0 first
  bool flags_written = false;
  int32_t interface_revision = 0;
};

class Plugin {
 public:
  // Loads the library and reads its description. Throws HostError for a file
  // that is not a plug-in, a missing export, or a description that does not
  // answer index 0.
  explicit Plugin(const std::string &path);

  const std::string &Path() const { return m_path; }
  const PluginDescription &Description() const { return m_description; }
  // makeModule(0, kind, ...): one half of the module type; null when the
  // plug-in refuses.
  void *MakeHalf(int32_t kind, SeHostCallback callback, int32_t host_handle) const;
  // The exports themselves, for callers that pass any index or kind.
  SeGetModuleProperties GetModulePropertiesExport() const { return m_get_properties; }
  SeMakeModule MakeModuleExport() const { return m_make_module; }
  const DynamicLibrary &Library() const { return *m_library; }

 private:
  std::string m_path;
  std::unique_ptr<DynamicLibrary> m_library;
  SeGetModuleProperties m_get_properties = nullptr;
  SeMakeModule m_make_module = nullptr;
  PluginDescription m_description;
};

}  // namespace semhost
