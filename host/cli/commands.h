// The semhost subcommands, each a function over parsed options that calls
// the host and validator libraries and prints. main.cpp parses into these.
#pragma once

#include <string>
#include <vector>

#include "host/core/call_forms.h"
#include "host/core/settings.h"
#include "host/core/signal_file.h"
#include "host/validator/validator.h"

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
  SignalChoice choice;                              // the input's channel or column
  SampleFormat format = SampleFormat::Float32;      // a WAV output's samples
  bool with_input = false;                          // a WAV output keeps the input as its first channel
  CallForm call_form = CallForm::Stack;             // how the process function and event entry are called
};
int RunCommand(const RunOptions &options);

struct PlayOptions {
  std::string plugin;
  std::string midi_in;   // a Standard MIDI File for MIDI In
  std::string script;    // gestures, settings and MIDI at times
  std::string midi_out;  // MIDI Out as a Standard MIDI File
  float sample_rate = 44100.0f;
  int block_size = 256;
  PanelSize panel{140, 50};
  double seconds = 0.0;  // run at least this long
  std::vector<PinSetting> settings;
  bool quiet = false;  // no keyboard rows
  CallForm call_form = CallForm::Stack;
};
int PlayCommand(const PlayOptions &options);

struct CheckOptions {
  check::Selection run;
  bool json = false;
  bool only_failed = false;
  bool list = false;
  bool result_line = false;  // internal: a child reports its one result
};
// Prints the report; 0 when nothing failed or crashed.
int CheckCommand(const CheckOptions &options);

struct PanelOptions {
  std::string plugin;
  std::string midi_in;  // played into MIDI In in real time
  int port = 0;         // 0: any free port
  PanelSize panel{420, 150};
  float sample_rate = 44100.0f;
};
int PanelCommand(const PanelOptions &options);  // until Ctrl-C

}  // namespace semhost
