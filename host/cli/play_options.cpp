/*
 * Binds the command line of the play command to the fields of a PlayOptions. Parsing happens later
 * and writes straight into those fields, so the struct has to outlive the parse. A field whose
 * option is not given keeps the default it had when declared, and the help text shows some of
 * these defaults.
 */
#include <CLI/CLI.hpp>

#include "host/cli/option_kinds.h"
#include "host/cli/play_command.h"

namespace semhost {

void DeclarePlayOptions(CLI::App &cmd, PlayOptions &o) {
  cmd.add_option("PLUGIN", o.plugin, "The .sem file")->required();
  cmd.add_option("-m,--midi-in", o.midi_in, "Standard MIDI File played into MIDI In");
  cmd.add_option("-g,--gestures", o.script,
                 "Script of timed actions: 'T press X,Y [shift] [ctrl]', 'T move X,Y', "
                 "'T release', 'T set NAME=VALUE', 'T midi WORD'");
  cmd.add_option("-o,--midi-out", o.midi_out, "Write MIDI Out as a Standard MIDI File");
  cmd.add_option("--audio", o.audio,
                 "Write MIDI Out played through semhost's voice (the panel's sound) to this .wav, to listen to")
      ->type_name("OUT.wav");
  AddPinSettingOption(cmd, o.settings, "Set a pin: NAME=VALUE, or NAME=VALUE@SECONDS");
  AddPanelSizeOption(cmd, o.panel);
  AddNumberOption(cmd, "-r,--rate", o.sample_rate, 1, 10000000, "Sample rate in Hz")->capture_default_str();
  // Accepts 1 to 1048576 samples; a value outside is refused during parsing, before PlayCommand
  // runs.
  cmd.add_option("-b,--block-size", o.block_size, "Samples per block")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  AddNumberOption(cmd, "--seconds", o.seconds, 0.0, 86400.0, "Run at least this long");
  cmd.add_flag("-q,--quiet", o.quiet, "Leave out the keyboard's state as it changes");
  AddCallOption(cmd, o.call_form);
  AddLoadTimeoutOption(cmd, o.load_timeout);
}

}  // namespace semhost
