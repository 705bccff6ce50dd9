/*
 * Loads a module's library, finds its two exports and copies the description it gives for index 0.
 * Construction either completes all of this or throws, so a Plugin that exists has both exports
 * and a name. MakeHalf then creates halves of that same module.
 */
#include "host/core/plugin.h"

#include <cstring>

#include "host/core/host_error.h"

namespace semhost {

namespace {

// A text field the plug-in wrote, or empty when it left it null.
std::string TextOf(const char *p) { return p ? std::string(p) : std::string(); }

constexpr int32_t kFlagsSentinel = 0x7E5E5E5E;  // tells a written field from an untouched one

}  // namespace

Plugin::Plugin(const std::string &path) : m_path(path) {
  m_library = std::make_unique<DynamicLibrary>(path);
  m_get_properties = reinterpret_cast<SeGetModuleProperties>(m_library->Symbol("getModuleProperties"));
  m_make_module = reinterpret_cast<SeMakeModule>(m_library->Symbol("makeModule"));
  if (!m_get_properties || !m_make_module) {
    throw HostError("'" + path + "' is not a module: it does not export " +
                    (!m_get_properties ? "getModuleProperties" : "makeModule"));
  }

  ModuleDescription d;
  // Zeroed first, so that a text the plug-in leaves alone reads as null and becomes an empty
  // string.
  std::memset(&d, 0, sizeof d);
  d.flags = kFlagsSentinel;
  if (m_get_properties(0, &d) == 0) throw HostError("'" + path + "' does not describe a module at index 0");
  if (!d.name) throw HostError("'" + path + "' describes a module without a name");
  m_description.name = TextOf(d.name);
  m_description.id = TextOf(d.id);
  m_description.about = TextOf(d.about);
  // Flags written as 0 give flags_written true, flags left alone give false; both store 0, so the
  // sentinel never reaches a caller.
  m_description.flags_written = d.flags != kFlagsSentinel;
  m_description.flags = m_description.flags_written ? d.flags : 0;
  m_description.interface_revision = d.interface_revision;
}

void *Plugin::MakeHalf(int32_t kind, SeHostCallback callback, int32_t host_handle) const {
  return m_make_module(0, kind, callback, host_handle);
}

}  // namespace semhost
