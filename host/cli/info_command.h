// semhost info: a module's description and pin table.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace semhost {

struct InfoOptions {
  std::string plugin;
};
void DeclareInfoOptions(CLI::App &command, InfoOptions &options);
int InfoCommand(const InfoOptions &options);

}  // namespace semhost
