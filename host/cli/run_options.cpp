/*
 * Binds the command line of the run command to the fields of a RunOptions. Nothing is read from
 * the command line here: the options are registered with CLI11, and the values land in the struct
 * when the caller parses. Defaults shown in the help are taken from the struct as it stands during
 * this call, so it must already hold them, and it must outlive the parse.
 */
#include <CLI/CLI.hpp>

#include "host/cli/option_kinds.h"
#include "host/cli/run_command.h"

namespace semhost {

void DeclareRunOptions(CLI::App &cmd, RunOptions &o) {
  cmd.add_option("PLUGIN", o.plugin, "The .sem file")->required();
  cmd.add_option("-i,--input", o.input,
                 std::string("Input signal: ") +
                     (WavSupported() ? "an audio file (" + AudioFormatsRead() + ", ...) or .csv" : ".csv") +
                     ", - for CSV on standard input (default: built-in pitch sweep)");
  cmd.add_option("-o,--output", o.output,
                 "Write the outputs to this .wav (the module's outputs) or .csv (time, input, outputs; - for "
                 "standard output, and a device or pipe not named .wav) (default: print a table)");
  cmd.add_option("--channel", o.choice.channel, "The input file's channel to use")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  cmd.add_option("--column", o.choice.column,
                 "The input CSV's column, by header name or number (default: 'input', or the only one)");
  static const std::map<std::string, SampleFormat> kFormats{
      {"float", SampleFormat::Float32}, {"pcm16", SampleFormat::Pcm16}, {"pcm24", SampleFormat::Pcm24}};
  AddNamedOption(cmd, "--format", kFormats, o.format,
                 "A WAV output's samples: float (32-bit, the default), pcm16 or pcm24", "FORMAT", "format");
  cmd.add_flag("--with-input", o.with_input, "A WAV output keeps the input as its first channel");
  // The field's 0 stands for no rate given and lies below the range's start of 1, so the input's
  // own rate is had by leaving the option out.
  AddNumberOption(cmd, "-r,--rate", o.sample_rate, 1, 10000000, "Sample rate in Hz (default: the input's, or 44100)");
  // The upper bound is 1048576 samples. In the member call form AudioInstance takes at most 65536,
  // so a size between the two passes the parse and is refused there with a HostError.
  cmd.add_option("-b,--block-size", o.block_size, "Samples per block")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  AddNumberOption(cmd, "--seconds", o.seconds, 0.001, 3600.0, "Length of the built-in sweep")->capture_default_str();
  AddPinSettingOption(cmd, o.settings, "Set a pin: NAME=VALUE, or NAME=VALUE@SECONDS to change it during the run");
  cmd.add_flag("-v,--verbose", o.verbose, "List the pin states announced and sent");
  AddCallOption(cmd, o.call_form);
  AddLoadTimeoutOption(cmd, o.load_timeout);
  cmd.add_option("--plot", o.plot,
                 "Draw input, output (log scale) and the streaming, settling and asleep stretches as SVG");
  CLI::Option *tone = cmd.add_option(
      "--tone", o.tone,
      "Write a sine that follows a sample output read as a frequency (44.0 is 440 Hz) to this .wav, to listen to")
      ->type_name("TONE.wav");
  // needs() makes the parse fail when --tone-output is given without --tone.
  cmd.add_option("--tone-output", o.tone_output,
                 "The sample output --tone follows, by name or number (default: the only one)")
      ->type_name("NAME|N")
      ->needs(tone);
}

}  // namespace semhost
