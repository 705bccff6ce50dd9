/*
 * Loads one plug-in library, looks up its symbols and unloads it, with one implementation for
 * Windows and one for dlopen systems. The constructor checks the image, loads it and only then
 * records the path through SetLoadedPlugin. Loader calls run inside a PluginStageScope.
 */
#include "host/core/dynamic_library.h"

#include "host/core/binary_image.h"
#include "host/core/host_error.h"
#include "host/core/native_path.h"
#include "host/core/plugin_guard.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace semhost {

#if defined(_WIN32)

namespace {
std::string LastErrorText() {
  // Read before anything else, as later system calls may overwrite it.
  const DWORD code = GetLastError();
  char *text = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer address in `text`, hence the cast and the
  // LocalFree. On failure `text` stays null and the number is reported instead.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message = text ? text : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}
}  // namespace

DynamicLibrary::DynamicLibrary(const std::string &path) : m_path(path) {
  CheckLoadableImage(path);
  {
    const PluginStageScope loading(path, PluginStage::kLoading);
    // Never fall back to the search path: the user named a file.
    m_handle = LoadLibraryExW(WindowsPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (!m_handle) throw HostError("cannot load '" + path + "': " + LastErrorText());
  SetLoadedPlugin(path);
}

DynamicLibrary::~DynamicLibrary() {
  if (!m_handle) return;
  {
    const PluginStageScope unloading(m_path, PluginStage::kUnloading);
    FreeLibrary(static_cast<HMODULE>(m_handle));
  }
  SetLoadedPlugin("");
}

void *DynamicLibrary::Symbol(const char *name) const {
  // The loader's export lookup reads the image's own tables.
  const PluginStageScope looking_up(m_path, PluginStage::kLoading);
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

#else

DynamicLibrary::DynamicLibrary(const std::string &path) : m_path(path) {
  CheckLoadableImage(path);
  // A bare file name would make dlopen search the library path instead.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  {
    // Covers dlopen itself, because the library's static constructors run inside it.
    const PluginStageScope loading(path, PluginStage::kLoading);
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // this library's symbols from satisfying those of libraries loaded later.
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!m_handle) {
    // dlerror clears its message when read, so it is called once and kept.
    const char *why = dlerror();
    throw HostError("cannot load '" + path + "': " + (why ? why : "unknown error"));
  }
  SetLoadedPlugin(path);
}

DynamicLibrary::~DynamicLibrary() {
  if (!m_handle) return;
  {
    const PluginStageScope unloading(m_path, PluginStage::kUnloading);
    dlclose(m_handle);
  }
  SetLoadedPlugin("");
}

void *DynamicLibrary::Symbol(const char *name) const {
  const PluginStageScope looking_up(m_path, PluginStage::kLoading);
  // Null when the library exports no such name.
  return dlsym(m_handle, name);
}

#endif

}  // namespace semhost
