// semhost panel: a module in the browser: a keyboard played through its GUI
// half, or a module without one with its sample inputs fed and traced.
#pragma once

#include <string>
#include <vector>

#include "host/core/plugin_guard.h"
#include "host/core/settings.h"

namespace CLI {
class App;
}

namespace semhost {

// The panel a browser shows, larger than a GUI half's own default.
constexpr PanelSize kBrowserPanelSize{420, 150};

struct PanelOptions {
  std::string plugin;
  std::string midi_in;  // played into MIDI In in real time
  int port = 0;         // 0: any free port
  PanelSize panel = kBrowserPanelSize;
  float sample_rate = 44100.0f;
  std::vector<PinSetting> settings;  // --set, as `play` takes them
  // Seconds loading or unloading the plug-in may take.
  double load_timeout = kDefaultLoadTimeLimit;
};
// What the panel starts with where the module has these pins and no --set
// starts them: a patch in which the mouse and the computer keys both light
// keys and reach MIDI Out (the keys play C4..B4).
extern const char *const kPanelStartingPatch[2];
void DeclarePanelOptions(CLI::App &command, PanelOptions &options);
// Until Ctrl-C. A build without cpp-httplib has no panel: throws HostError.
int PanelCommand(const PanelOptions &options);

}  // namespace semhost
