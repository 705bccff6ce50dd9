// The semhost subcommands, each a function over parsed options.
#pragma once

#include <string>
#include <vector>

#include "checks.h"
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
  std::string plot;  // an SVG of input, output and the module's states
};
int RunCommand(const RunOptions &options);

struct PlayOptions {
  std::string plugin;
  std::string midi_in;   // a Standard MIDI File for MIDI In
  std::string script;    // gestures, settings and MIDI at times
  std::string midi_out;  // MIDI Out as a Standard MIDI File
  float sample_rate = 44100.0f;
  int block_size = 256;
  int width = 140, height = 50;  // the panel
  double seconds = 0.0;          // run at least this long
  std::vector<PinSetting> settings;
  bool quiet = false;  // no keyboard rows
};
int PlayCommand(const PlayOptions &options);

struct CheckOptions {
  std::vector<std::string> plugins;
  std::vector<std::string> include, exclude;  // substrings of check names
  uint64_t seed = 1;
  int cycles = 200;
  int timeout_seconds = 60;
  bool in_process = false;
  bool json = false;
  bool only_failed = false;
  bool list = false;
  bool result_line = false;  // internal: a child reports its one result
  std::string program;       // Windows: the semhost that runs children (default: this one)
};
struct CheckReport {
  std::string plugin;
  std::string check;
  check::Result result;
};
// Runs the selected checks (children unless in_process) and returns them.
std::vector<CheckReport> RunChecks(const CheckOptions &options);
// Prints the report; 0 when nothing failed or crashed.
int CheckCommand(const CheckOptions &options);

struct PanelOptions {
  std::string plugin;
  std::string midi_in;  // played into MIDI In in real time
  int port = 0;         // 0: any free port
  int width = 420, height = 150;
  float sample_rate = 44100.0f;
};
int PanelCommand(const PanelOptions &options);  // until Ctrl-C

// "NAME=VALUE" or "NAME=VALUE@SECONDS". Throws HostError when malformed.
PinSetting ParseSetting(const std::string &text);

}  // namespace semhost
