#include "host/core/dynamic_library.h"

#include "host/core/binary_image.h"
#include "host/core/host_error.h"
#include "host/core/native_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace semhost {

#if defined(_WIN32)

namespace {
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char *text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message = text ? text : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}
}  // namespace

DynamicLibrary::DynamicLibrary(const std::string &path) {
  CheckLoadableImage(path);
  // Never fall back to the search path: the user named a file.
  m_handle = LoadLibraryExW(WindowsPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m_handle) throw HostError("cannot load '" + path + "': " + LastErrorText());
}

DynamicLibrary::~DynamicLibrary() {
  if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

void *DynamicLibrary::Symbol(const char *name) const {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

#else

DynamicLibrary::DynamicLibrary(const std::string &path) {
  CheckLoadableImage(path);
  // A bare file name would make dlopen search the library path instead.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char *why = dlerror();
    throw HostError("cannot load '" + path + "': " + (why ? why : "unknown error"));
  }
}

DynamicLibrary::~DynamicLibrary() {
  if (m_handle) dlclose(m_handle);
}

void *DynamicLibrary::Symbol(const char *name) const { return dlsym(m_handle, name); }

#endif

}  // namespace semhost
