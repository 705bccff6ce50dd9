// What semhost says when a plug-in crashes or hangs instead of answering.
//
// A plug-in's code runs in the host's process: the system loader runs its
// start-up code while loading it and its clean-up code while unloading it,
// both under the loader's own lock, and every call into it runs on our
// threads. A crash there would end the process with whatever the system does
// (a core dump, or on Windows a debugger started and left waiting); a loop
// would hold it for ever. Once guarded, a crash ends the process with one
// line naming the plug-in, the exception and where it happened (while
// loading, in a call, while unloading), and loading or unloading that takes
// longer than the time limit ends it with "'x.sem' did not finish loading
// within 5 s". Either way the status is 1 and the process ends at once: ending
// it normally would run the plug-in's clean-up code again.
//
// Off until GuardPlugins is called: the validator's children report their
// own ends to the parent, which has its own time limit.
#pragma once

#include <string>

namespace semhost {

enum class PluginStage { kLoading, kCalling, kUnloading };

constexpr double kDefaultLoadTimeLimit = 5.0;  // seconds
constexpr double kMinLoadTimeLimit = 0.1, kMaxLoadTimeLimit = 3600.0;

// Turns on the crash report for this process and sets the time limit for
// loading and unloading (seconds, within the bounds above). Call once, from
// the main thread, before any plug-in is loaded.
void GuardPlugins(double load_time_limit_s);

// For the scope's life the plug-in `name` is at `stage` (loading and
// unloading under the time limit, when guarded); then the stage before it
// holds again. Standard output is flushed first, so that a process ended
// during the stage has lost nothing it printed.
class PluginStageScope {
 public:
  PluginStageScope(const std::string &name, PluginStage stage);
  ~PluginStageScope();
  PluginStageScope(const PluginStageScope &) = delete;
  PluginStageScope &operator=(const PluginStageScope &) = delete;

 private:
  std::string m_previous_name;
  int m_previous_stage;
};

// From now on, until another stage is set, `name` is loaded: a crash is one
// in a call into it. An empty name: no plug-in is loaded.
void SetLoadedPlugin(const std::string &name);

}  // namespace semhost
