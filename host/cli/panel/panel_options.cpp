/*
 * Declares the panel command's options and answers whether this build has the panel. Where it has
 * none, the PanelCommand defined here throws, so the command still links and explains itself when
 * run.
 */
#include <CLI/CLI.hpp>

#include "host/cli/commands.h"
#include "host/cli/option_kinds.h"
#include "host/cli/panel/panel_command.h"

namespace semhost {

// Each entry is in the form --set takes, since PanelCommand runs it through ParsePinSetting.
const char *const kPanelStartingPatch[2] = {"Mode=2", "Octave=5"};

void DeclarePanelOptions(CLI::App &cmd, PanelOptions &o) {
  cmd.add_option("PLUGIN", o.plugin, "The .sem file")->required();
  cmd.add_option("--port", o.port, "Port (default: any free one)")->check(CLI::Range(0, 65535));
  // The default shown is the size o.panel already holds, 420x150 from PanelOptions.
  AddPanelSizeOption(cmd, o.panel);
  AddPinSettingOption(cmd, o.settings,
                      "Set a pin: NAME=VALUE, or NAME=VALUE@SECONDS (without one, Mode=2 and Octave=5 start the "
                      "panel so that the mouse and the computer keys play)");
  cmd.add_option("-m,--midi-in", o.midi_in, "Standard MIDI File played into MIDI In in real time");
  AddLoadTimeoutOption(cmd, o.load_timeout);
}

#if SEMHOST_HAVE_PANEL
bool PanelBuilt() { return true; }
#else
bool PanelBuilt() { return false; }
int PanelCommand(const PanelOptions &) {
  throw HostError("this build of semhost has no panel (it is built on Linux, with cpp-httplib)");
}
#endif

}  // namespace semhost
