// semhost run: a signal through a module's sample pins.
#pragma once

#include <string>
#include <vector>

#include "host/core/call_forms.h"
#include "host/core/plugin_guard.h"
#include "host/core/settings.h"
#include "host/core/signal_file.h"

namespace CLI {
class App;
}

namespace semhost {

struct RunOptions {
  std::string plugin;
  std::string input;         // empty: the built-in pitch sweep
  std::string output;        // empty: a table on standard output
  float sample_rate = 0.0f;  // 0: the input file's, else 44100
  int block_size = 1024;
  double seconds = 2.0;  // length of the built-in sweep
  std::vector<PinSetting> settings;
  bool verbose = false;
  std::string plot;                             // an SVG of input, output and the module's states
  SignalChoice choice;                          // the input's channel or column
  SampleFormat format = SampleFormat::Float32;  // a WAV output's samples
  bool with_input = false;                      // a WAV output keeps the input as its first channel
  std::string tone;                             // a WAV of a sine following a sample output read as hertz
  std::string tone_output;                      // which output the tone follows (name or number; empty: the only one)
  CallForm call_form = CallForm::Stack;         // how the process function and event entry are called
  // Seconds loading or unloading the plug-in may take.
  double load_timeout = kDefaultLoadTimeLimit;
};
void DeclareRunOptions(CLI::App &command, RunOptions &options);
int RunCommand(const RunOptions &options);

}  // namespace semhost
