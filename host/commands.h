// The semhost subcommands, each a function over parsed options.
#pragma once

#include <string>
#include <vector>

#include "signal_run.h"

namespace semhost {

int InfoCommand(const std::string &plugin_path);

struct RunOptions {
  std::string plugin;
  std::string input;   // empty: the built-in pitch sweep
  std::string output;  // empty: a table on standard output
  float sample_rate = 0.0f;  // 0: the input file's, else 44100
  int block_size = 1024;
  double seconds = 2.0;  // length of the built-in sweep
  std::vector<PinSetting> settings;
  bool verbose = false;
};
int RunCommand(const RunOptions &options);

// "NAME=VALUE" or "NAME=VALUE@SECONDS". Throws HostError when malformed.
PinSetting ParseSetting(const std::string &text);

}  // namespace semhost
