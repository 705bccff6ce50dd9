#include <CLI/CLI.hpp>

#include "host/cli/option_kinds.h"
#include "host/cli/panel/panel_command.h"

namespace semhost {

void DeclarePanelOptions(CLI::App &cmd, PanelOptions &o) {
  cmd.add_option("PLUGIN", o.plugin, "The .sem file")->required();
  cmd.add_option("--port", o.port, "Port (default: any free one)")->check(CLI::Range(0, 65535));
  AddPanelSizeOption(cmd, o.panel);
  cmd.add_option("-m,--midi-in", o.midi_in, "Standard MIDI File played into MIDI In in real time");
  AddLoadTimeoutOption(cmd, o.load_timeout);
}

#if !SEMHOST_HAVE_PANEL
int PanelCommand(const PanelOptions &) { throw HostError("this build of semhost has no panel (it needs cpp-httplib)"); }
#endif

}  // namespace semhost
