// semhost play: both halves of a keyboard module from MIDI In, gestures and
// settings over time.
#pragma once

#include <string>
#include <vector>

#include "host/core/call_forms.h"
#include "host/core/plugin_guard.h"
#include "host/core/settings.h"

namespace CLI {
class App;
}

namespace semhost {

struct PlayOptions {
  std::string plugin;
  std::string midi_in;   // a Standard MIDI File for MIDI In
  std::string script;    // gestures, settings and MIDI at times
  std::string midi_out;  // MIDI Out as a Standard MIDI File
  std::string audio;     // MIDI Out rendered through the voice, as a WAV
  float sample_rate = 44100.0f;
  int block_size = 256;
  PanelSize panel = kDefaultPanelSize;
  double seconds = 0.0;  // run at least this long
  std::vector<PinSetting> settings;
  bool quiet = false;  // no keyboard rows
  CallForm call_form = CallForm::Stack;
  // Seconds loading or unloading the plug-in may take.
  double load_timeout = kDefaultLoadTimeLimit;
};
void DeclarePlayOptions(CLI::App &command, PlayOptions &options);
int PlayCommand(const PlayOptions &options);

}  // namespace semhost
