// The semhost subcommands, a unit each: its options struct, the function that
// declares its options on the command line and parses them into the struct,
// and the command, which calls the host and validator libraries and prints.
// main.cpp builds the command line from a table of them.
#pragma once

#include <functional>
#include <memory>

#include "host/cli/check_command.h"
#include "host/cli/info_command.h"
#include "host/cli/panel/panel_command.h"
#include "host/cli/play_command.h"
#include "host/cli/run_command.h"

namespace semhost {

// A subcommand with its options parsed, ready to run: the exit status.
using CommandRun = std::function<int()>;

struct Subcommand {
  const char *name;
  const char *description;
  CommandRun (*declare)(CLI::App &command);  // declares the options; the result runs the command
  bool (*built)() = nullptr;                 // where a build may lack the command: whether this one has it
};

// Whether this build has the browser panel (it needs cpp-httplib, native Linux only).
bool PanelBuilt();

// A subcommand's entry for the table: its options live as long as the run.
template <class Options, void (*Declare)(CLI::App &, Options &), int (*Run)(const Options &)>
CommandRun Declared(CLI::App &command) {
  auto options = std::make_shared<Options>();
  Declare(command, *options);
  return [options] { return Run(*options); };
}

}  // namespace semhost
