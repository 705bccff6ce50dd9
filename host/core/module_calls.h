// Where module code runs. Every call into an audio-side half is a ModuleCode
// scope, and every host callback it makes is a HostCode scope inside it, so
// InModuleCode() tells, at any moment, whether the work under way is the
// module's own. Tools that watch a module (an allocation hook) ask it; the
// host itself never does. The depth is the calling thread's own: the audio
// and UI threads are in module code independently.
#pragma once

namespace semhost {

namespace detail {
inline thread_local int g_module_depth = 0;
}

inline bool InModuleCode() { return detail::g_module_depth > 0; }

class ModuleCode {
 public:
  ModuleCode() { ++detail::g_module_depth; }
  ~ModuleCode() { --detail::g_module_depth; }
  ModuleCode(const ModuleCode &) = delete;
  ModuleCode &operator=(const ModuleCode &) = delete;
};

class HostCode {
 public:
  HostCode() { --detail::g_module_depth; }
  ~HostCode() { ++detail::g_module_depth; }
  HostCode(const HostCode &) = delete;
  HostCode &operator=(const HostCode &) = delete;
};

}  // namespace semhost
