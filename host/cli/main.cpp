// semhost: the reference host. Loads a .sem, describes it, runs it.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/number.h"
#include "host/core/signal_file.h"
#include "host/core/version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The commands with what each does, for a name that is none of them.
std::string CommandList(const CLI::App &app) {
  std::string list;
  for (const CLI::App *sub : app.get_subcommands({}))
    list += "\n  " + sub->get_name() + std::string(sub->get_name().size() < 8 ? 8 - sub->get_name().size() : 1, ' ') +
            sub->get_description();
  return list;
}

// A value our own parsing rule refuses is a usage error (exit 2), with its message.
template <class Parse>
CLI::Validator By(Parse parse, const char *what) {
  return CLI::Validator(
      [parse](std::string &text) -> std::string {
        try {
          parse(text);
          return {};
        } catch (const semhost::HostError &e) {
          return e.what();
        }
      },
      what);
}

// A number from lo to hi by the one number rule (CLI::Range lets NaN through).
CLI::Validator Finite(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string &text) -> std::string {
        double v = 0;
        if (semhost::ParseReal(text, v) != semhost::NumberFit::Fits || v < lo || v > hi) {
          char range[64];
          std::snprintf(range, sizeof range, "%g to %g", lo, hi);
          return semhost::Quoted(text) + " is not a number from " + range;
        }
        return {};
      },
      "NUMBER");
}

// An option that takes one of a few names, each standing for a value. The
// help shows TYPE and the sentence given; a name outside the list is refused
// as "'x' is not a WHAT: a, b or c".
template <class T>
void AddNamedOption(CLI::App *cmd, const char *flag, const std::map<std::string, T> &names, T &target,
                    const std::string &help, const char *type, const std::string &what) {
  std::string listed;
  for (auto it = names.begin(); it != names.end(); ++it)
    listed += (it == names.begin() ? "" : std::next(it) == names.end() ? " or " : ", ") + it->first;
  cmd->add_option_function<std::string>(
         flag, [&names, &target](const std::string &name) { target = names.at(name); }, help)
      ->check(CLI::Validator(
          [&names, what, listed](std::string &name) -> std::string {
            return names.count(name) ? "" : semhost::Quoted(name) + " is not a " + what + ": " + listed;
          },
          ""))
      ->type_name(type);
}

// --call, offered only where a host can call in both forms (32-bit x86).
void AddCallOption(CLI::App *cmd, semhost::CallForm &form) {
  if (!semhost::HasMemberForm()) return;
  static const std::map<std::string, semhost::CallForm> kForms{{"stack", semhost::CallForm::Stack},
                                                               {"member", semhost::CallForm::Member}};
  AddNamedOption(cmd, "--call", kForms, form,
                 "Call the process function and event entry with the object on the stack (stack, cdecl, the "
                 "default) or as a member function (member, thiscall: object in ECX, callee pops)",
                 "FORM", "calling form");
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes on every platform: LF line ends
#endif
  CLI::App app{"semhost - load, inspect and run modules (.sem)"};
  app.require_subcommand(1);
  app.set_version_flag("--version", semhost::VersionText(), "Show the version, the commit and the target, and exit");

  std::string info_plugin;
  auto *info = app.add_subcommand("info", "Show a module's description and pin table");
  info->add_option("PLUGIN", info_plugin, "The .sem file")->required();

  semhost::RunOptions run;
  std::vector<std::string> sets;
  auto *run_cmd = app.add_subcommand(
      "run", "Feed a signal through a module's sample pins (by default a built-in pitch sweep)");
  run_cmd->add_option("PLUGIN", run.plugin, "The .sem file")->required();
  run_cmd->add_option("-i,--input", run.input,
                      std::string("Input signal: ") +
                          (semhost::WavSupported() ? "an audio file (WAV, FLAC, AIFF...) or .csv" : ".csv") +
                          ", - for CSV on standard input (default: built-in pitch sweep)");
  run_cmd->add_option("-o,--output", run.output,
                      "Write the outputs to this .wav (the module's outputs) or .csv (time, input, outputs; - for "
                      "standard output) (default: print a table)");
  run_cmd->add_option("--channel", run.choice.channel, "The input file's channel to use")
      ->check(CLI::Range(1, 4096))->capture_default_str();
  run_cmd->add_option("--column", run.choice.column,
                      "The input CSV's column, by header name or number (default: 'input', or the only one)");
  static const std::map<std::string, semhost::SampleFormat> kFormats{
      {"float", semhost::SampleFormat::Float32}, {"pcm16", semhost::SampleFormat::Pcm16},
      {"pcm24", semhost::SampleFormat::Pcm24}};
  AddNamedOption(run_cmd, "--format", kFormats, run.format,
                 "A WAV output's samples: float (32-bit, the default), pcm16 or pcm24", "FORMAT", "format");
  run_cmd->add_flag("--with-input", run.with_input, "A WAV output keeps the input as its first channel");
  run_cmd->add_option("-r,--rate", run.sample_rate, "Sample rate in Hz (default: the input's, or 44100)")
      ->check(Finite(1, 10000000));
  run_cmd->add_option("-b,--block-size", run.block_size, "Samples per block")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  run_cmd->add_option("--seconds", run.seconds, "Length of the built-in sweep")
      ->check(Finite(0.001, 3600.0))
      ->capture_default_str();
  run_cmd->add_option("-s,--set", sets,
                      "Set a pin: NAME=VALUE, or NAME=VALUE@SECONDS to change it during the run")
      ->check(By(semhost::ParsePinSetting, "NAME=VALUE[@SECONDS]"));
  run_cmd->add_flag("-v,--verbose", run.verbose, "List the pin states announced and sent");
  AddCallOption(run_cmd, run.call_form);
  run_cmd->add_option("--plot", run.plot,
                      "Draw input, output (log scale) and the streaming, settling and asleep stretches as SVG");

  semhost::PlayOptions play;
  std::vector<std::string> play_sets;
  std::string size = "140x50";
  auto *play_cmd = app.add_subcommand(
      "play", "Run both halves of a keyboard module: MIDI In, mouse gestures, MIDI Out "
              "(by default an embedded demo)");
  play_cmd->add_option("PLUGIN", play.plugin, "The .sem file")->required();
  play_cmd->add_option("-m,--midi-in", play.midi_in, "Standard MIDI File played into MIDI In");
  play_cmd->add_option("-g,--gestures", play.script,
                       "Script of timed actions: 'T press X,Y [shift] [ctrl]', 'T move X,Y', "
                       "'T release', 'T set NAME=VALUE', 'T midi WORD'");
  play_cmd->add_option("-o,--midi-out", play.midi_out, "Write MIDI Out as a Standard MIDI File");
  play_cmd->add_option("-s,--set", play_sets, "Set a pin: NAME=VALUE, or NAME=VALUE@SECONDS")
      ->check(By(semhost::ParsePinSetting, "NAME=VALUE[@SECONDS]"));
  play_cmd->add_option("--size", size, "Panel size WxH")->check(By(semhost::ParsePanelSize, "WxH"))->capture_default_str();
  play_cmd->add_option("-r,--rate", play.sample_rate, "Sample rate in Hz")
      ->check(Finite(1, 10000000))->capture_default_str();
  play_cmd->add_option("-b,--block-size", play.block_size, "Samples per block")
      ->check(CLI::Range(1, 1 << 20))->capture_default_str();
  play_cmd->add_option("--seconds", play.seconds, "Run at least this long")->check(Finite(0.0, 86400.0));
  play_cmd->add_flag("-q,--quiet", play.quiet, "Leave out the keyboard's state as it changes");
  AddCallOption(play_cmd, play.call_form);

  semhost::PanelOptions panel;
  std::string panel_size = "420x150";
  auto *panel_cmd = app.add_subcommand(
      "panel", "Show and play a keyboard module in the browser (serves 127.0.0.1 only)");
  panel_cmd->add_option("PLUGIN", panel.plugin, "The .sem file")->required();
  panel_cmd->add_option("--port", panel.port, "Port (default: any free one)")->check(CLI::Range(0, 65535));
  panel_cmd->add_option("--size", panel_size, "Panel size WxH")->check(By(semhost::ParsePanelSize, "WxH"))->capture_default_str();
  panel_cmd->add_option("-m,--midi-in", panel.midi_in, "Standard MIDI File played into MIDI In in real time");

  semhost::CheckOptions check;
  auto *check_cmd = app.add_subcommand(
      "check", "Validate plug-ins: each check in a child process with a time limit");
  check_cmd->add_option("PLUGIN", check.run.plugins, "The .sem files");
  check_cmd->add_flag("--list", check.list, "List the checks and exit");
  check_cmd->add_option("-i,--include", check.run.include, "Run only checks whose name contains this");
  check_cmd->add_option("-x,--exclude", check.run.exclude, "Leave out checks whose name contains this");
  check_cmd->add_option("--only", check.run.include, "Same as --include")->group("");
  check_cmd->add_option("--seed", check.run.seed, "Seed for the random parts (printed; replay with it)");
  check_cmd->add_option("--cycles", check.run.cycles, "Lifecycle cycles")->check(CLI::Range(1, 10000000))
      ->capture_default_str();
  check_cmd->add_option("--timeout", check.run.timeout_seconds, "Seconds each check may take")
      ->check(CLI::Range(1, 86400))->capture_default_str();
  check_cmd->add_flag("--in-process", check.run.in_process, "Run checks in this process (to debug one)");
  check_cmd->add_flag("--json", check.json, "Report as JSON");
  check_cmd->add_flag("--only-failed", check.only_failed, "Report only failed and crashed checks");
  check_cmd->add_flag("--result-line", check.result_line, "")->group("");

  std::string help_topic;
  auto *help_cmd = app.add_subcommand("help", "Show how to use semhost, or one command");
  help_cmd->add_option("COMMAND", help_topic, "The command to explain");

  app.footer("Exit status: 0 success, 1 failure, 2 usage error. 'semhost help COMMAND' explains one command.");
  // A first word that names no command is the likeliest slip: say so and list them.
  const std::string first = argc > 1 ? argv[1] : "";
  bool known = false;
  for (const CLI::App *sub : app.get_subcommands({})) known = known || sub->get_name() == first;
  if (argc == 1 || (first[0] != '-' && !known)) {
    if (argc == 1) std::fprintf(stderr, "semhost: name a command:%s\n", CommandList(app).c_str());
    else std::fprintf(stderr, "semhost: unknown command %s; the commands are:%s\n", semhost::Quoted(first).c_str(),
                      CommandList(app).c_str());
    std::fprintf(stderr, "'semhost help COMMAND' explains one.\n");
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int printed = app.exit(e);  // --help and --version print and exit 0
    return printed == 0 ? 0 : 2;
  }
  try {
    if (*help_cmd) {
      if (help_topic.empty()) {  // the whole app's (its help() would show the help command's own)
        std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return 0;
      }
      for (const CLI::App *sub : app.get_subcommands({}))
        if (sub->get_name() == help_topic) {
          std::fputs(sub->help().c_str(), stdout);
          return 0;
        }
      throw semhost::UsageError("no command named " + semhost::Quoted(help_topic) + "; the commands are:" +
                                CommandList(app));
    }
    if (*info) return semhost::InfoCommand(info_plugin);
    if (*run_cmd) {
      for (const auto &s : sets) run.settings.push_back(semhost::ParsePinSetting(s));
      return semhost::RunCommand(run);
    }
    if (*panel_cmd) {
#if SEMHOST_HAVE_PANEL
      panel.panel = semhost::ParsePanelSize(panel_size);
      return semhost::PanelCommand(panel);
#else
      throw semhost::HostError("this build of semhost has no panel (it needs cpp-httplib)");
#endif
    }
    if (*check_cmd) {
      if (check_cmd->count("--seed") == 0 && !check.result_line)
        check.run.seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007ull;
      return semhost::CheckCommand(check);
    }
    if (*play_cmd) {
      for (const auto &s : play_sets) play.settings.push_back(semhost::ParsePinSetting(s));
      play.panel = semhost::ParsePanelSize(size);
      return semhost::PlayCommand(play);
    }
  } catch (const semhost::UsageError &e) {
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 2;
  } catch (const semhost::HostError &e) {
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 1;
  }
  return 0;
}
