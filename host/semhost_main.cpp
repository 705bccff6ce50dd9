// semhost: the reference host. Loads a .sem, describes it, runs it.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "commands.h"
#include "host_error.h"
#include "signal_file.h"

// Binds the options to local variables and hands over to InfoCommand or RunCommand, whose return
// value is the exit code. An exception from either is printed to stderr and gives exit code 1.
int main(int argc, char **argv) {
  CLI::App app{"semhost - load, inspect and run modules (.sem)"};
  // Exactly one subcommand is required, so a bare call ends as a parse error.
  app.require_subcommand(1);

  std::string info_plugin;
  auto *info = app.add_subcommand("info", "Show a module's description and pin table");
  info->add_option("PLUGIN", info_plugin, "The .sem file")->required();

  // CLI11 keeps references to these variables and fills them while parsing, so they must outlive
  // the parse.
  semhost::RunOptions run;
  // Collected as plain text and parsed inside the try block below, so that a malformed setting is
  // reported like other host errors.
  std::vector<std::string> sets;
  auto *run_cmd = app.add_subcommand(
      "run", "Feed a signal through a module's sample pins (by default a built-in pitch sweep)");
  run_cmd->add_option("PLUGIN", run.plugin, "The .sem file")->required();
  run_cmd->add_option("-i,--input", run.input,
                      std::string("Input signal: ") +
                          (semhost::WavSupported() ? ".wav or .csv" : ".csv") +
                          " (default: built-in pitch sweep)");
  run_cmd->add_option("-o,--output", run.output,
                      "Write input and outputs to this .wav or .csv (default: print a table)");
  run_cmd->add_option("-r,--rate", run.sample_rate, "Sample rate in Hz (default: the input's, or 44100)")
      ->check(CLI::PositiveNumber);
  // From 1 to 1048576 samples. The default shown in the help is the value RunOptions holds at this
  // moment, so it is changed there and not here.
  run_cmd->add_option("-b,--block-size", run.block_size, "Samples per block")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  run_cmd->add_option("--seconds", run.seconds, "Length of the built-in sweep")
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  run_cmd->add_option("-s,--set", sets,
                      "Set a pin: NAME=VALUE, or NAME=VALUE@SECONDS to change it during the run");
  run_cmd->add_flag("-v,--verbose", run.verbose, "List the pin states announced and sent");

  // The macro returns from main by itself after --help or a parse error; what follows runs on
  // parsed options.
  CLI11_PARSE(app, argc, argv);
  try {
    // A subcommand converts to true if it was given on the command line.
    if (*info) return semhost::InfoCommand(info_plugin);
    if (*run_cmd) {
      for (const auto &s : sets) run.settings.push_back(semhost::ParseSetting(s));
      return semhost::RunCommand(run);
    }
  } catch (const semhost::HostError &e) {
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 1;
  }
  return 0;
}
