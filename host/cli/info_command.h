// semhost info: a module's description and pin table.
#pragma once

#include <string>

#include "host/core/plugin_guard.h"

namespace CLI {
class App;
}

namespace semhost {

struct InfoOptions {
  std::string plugin;
  // Seconds loading or unloading the plug-in may take.
  double load_timeout = kDefaultLoadTimeLimit;
};
void DeclareInfoOptions(CLI::App &command, InfoOptions &options);
int InfoCommand(const InfoOptions &options);

}  // namespace semhost
