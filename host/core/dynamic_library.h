// A shared library opened with the platform's own loader. Loading, looking up
// a symbol and unloading are stages of plugin_guard.h: a crash or a hang there
// is said naming the file.
#pragma once

#include <string>

namespace semhost {

class DynamicLibrary {
 public:
  // Throws HostError with the loader's reason when the file cannot be loaded.
  explicit DynamicLibrary(const std::string &path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary &) = delete;
  DynamicLibrary &operator=(const DynamicLibrary &) = delete;

  // The exported symbol's address, or null.
  void *Symbol(const char *name) const;
  // The loader's handle (HMODULE on Windows), for tools that inspect the image.
  void *NativeHandle() const { return m_handle; }

 private:
  std::string m_path;
  void *m_handle = nullptr;
};

}  // namespace semhost
