/*
 * Declares the info command's plug-in path, which is required, and its load time limit.
 */
#include <CLI/CLI.hpp>

#include "host/cli/info_command.h"
#include "host/cli/option_kinds.h"

namespace semhost {

void DeclareInfoOptions(CLI::App &cmd, InfoOptions &o) {
  cmd.add_option("PLUGIN", o.plugin, "The .sem file")->required();
  AddLoadTimeoutOption(cmd, o.load_timeout);
}

}  // namespace semhost
