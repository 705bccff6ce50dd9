// Setting up a session of both halves the way `play` and `panel` do: the
// audio half at a rate and block size, the GUI half on a panel of a size,
// starting values in the pin store, then both halves opened; and what runs
// over time, read and checked before anything runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/core/call_forms.h"
#include "host/core/play_timeline.h"
#include "host/core/settings.h"

namespace semhost {

struct SessionSetup {
  float sample_rate = 44100.0f;
  int block_size = 256;
  PanelSize panel = kDefaultPanelSize;
  std::vector<PinSetting> settings;      // starting values and timed ones
  std::vector<PinSetting> suggested;     // starting values taken only where the module has the pin, the pin
                                         // takes the value and no setting above starts that pin
  std::vector<PlayAction> actions;       // a script already parsed (the demo's)
  std::string script;                    // a play script file, its actions after those
  std::string midi_in;                   // a Standard MIDI File for MIDI In
  CallForm call_form = CallForm::Stack;  // how the process function and event entry are called
  bool one_thread = false;               // both halves on the caller's thread (for debugging)
};

struct PlayingSession {
  std::unique_ptr<HostThreads> threads;  // the audio and UI threads, unless one_thread
  std::unique_ptr<Session> session;
  std::unique_ptr<PlayTimeline> timeline;  // the script, the MIDI file and the timed settings
  std::vector<std::string> notes;          // texts that read two ways and the value each was taken as
  std::vector<PinSetting> suggested;       // the suggestions taken, in their order
};

// Throws HostError for a script or MIDI file that cannot be read, a plug-in
// without a GUI half, or a setting that names no pin, does not parse or falls
// past the sample clock.
PlayingSession OpenPlayingSession(const Plugin &plugin, const SessionSetup &setup);

}  // namespace semhost
