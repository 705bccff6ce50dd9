#include <CLI/CLI.hpp>

#include "host/cli/info_command.h"

namespace semhost {

void DeclareInfoOptions(CLI::App &cmd, InfoOptions &o) {
  cmd.add_option("PLUGIN", o.plugin, "The .sem file")->required();
}

}  // namespace semhost
