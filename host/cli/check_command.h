// semhost check: the validator's checks and its report.
#pragma once

#include <string>

#include "host/validator/validator.h"

namespace CLI {
class App;
}

namespace semhost {

struct CheckOptions {
  check::Selection selection;  // which checks on which plug-ins, and how
  bool json = false;
  std::string junit;  // a JUnit XML report to write, besides what is printed
  bool only_failed = false;
  bool list = false;
  bool result_line = false;  // internal: a child reports its one result
};
// Declares the options a child is started with too (ChildArguments).
void DeclareCheckOptions(CLI::App &command, CheckOptions &options);
// Prints the report; 0 when nothing failed or crashed.
int CheckCommand(const CheckOptions &options);

}  // namespace semhost
