// semhost: the reference host. Loads a .sem, describes it, runs it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/near_names.h"
#include "host/core/native_path.h"
#include "host/core/version.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using semhost::Declared;

// The subcommands in the order help lists them; each declares its own options.
const semhost::Subcommand kSubcommands[] = {
    {"info", "Show a module's description and pin table",
     Declared<semhost::InfoOptions, semhost::DeclareInfoOptions, semhost::InfoCommand>},
    {"run", "Feed a signal through a module's sample pins (by default a built-in pitch sweep)",
     Declared<semhost::RunOptions, semhost::DeclareRunOptions, semhost::RunCommand>},
    {"play",
     "Run both halves of a keyboard module: MIDI In, mouse gestures, MIDI Out "
     "(by default an embedded demo)",
     Declared<semhost::PlayOptions, semhost::DeclarePlayOptions, semhost::PlayCommand>},
    {"panel", "Show and play a module in the browser: a keyboard, or sample pins fed and traced (serves 127.0.0.1 only)",
     Declared<semhost::PanelOptions, semhost::DeclarePanelOptions, semhost::PanelCommand>, semhost::PanelBuilt},
    {"check", "Validate plug-ins: each check in a child process with a time limit",
     Declared<semhost::CheckOptions, semhost::DeclareCheckOptions, semhost::CheckCommand>},
};

// The commands this build has, in the order help lists them (a command the
// build lacks is hidden from help but still answers that it is missing).
std::vector<const CLI::App *> Commands(const CLI::App &app) {
  return app.get_subcommands([](const CLI::App *sub) { return !sub->get_group().empty(); });
}

// The commands with what each does, for a name that is none of them.
std::string CommandList(const CLI::App &app) {
  std::string list;
  for (const CLI::App *sub : Commands(app))
    list += "\n  " + sub->get_name() + std::string(sub->get_name().size() < 8 ? 8 - sub->get_name().size() : 1, ' ') +
            sub->get_description();
  return list;
}

// "unknown command 'x'; did you mean y?"
std::string UnknownCommand(const CLI::App &app, const std::string &word) {
  std::vector<std::string> names;
  for (const CLI::App *sub : Commands(app)) names.push_back(sub->get_name());
  return "unknown command " + semhost::Quoted(word) + semhost::DidYouMean(semhost::NearNames(names, word), false);
}

// A first word that names no command is the likeliest slip: say so and list
// them. False when the first word is a command or an option.
bool RefusedFirstWord(const CLI::App &app, int argc, char **argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  bool known = false;
  for (const CLI::App *sub : app.get_subcommands({})) known = known || sub->get_name() == first;
  if (argc > 1 && (first[0] == '-' || known)) return false;
  if (argc == 1)
    std::fprintf(stderr, "semhost: name a command:%s\n", CommandList(app).c_str());
  else
    std::fprintf(stderr, "semhost: %s\nThe commands are:%s\n", UnknownCommand(app, first).c_str(),
                 CommandList(app).c_str());
  std::fprintf(stderr, "'semhost help COMMAND' explains one.\n");
  return true;
}

// What a refused argument is: an option (by its name, without "=VALUE"),
// with the nearest long names of the command's options, or a word too many.
std::string RefusedArgument(const CLI::App &command, const std::string &word) {
  if (word.size() < 2 || word[0] != '-') return "unexpected argument " + semhost::Quoted(word);
  if (word[1] != '-') return "unknown option " + semhost::Quoted(word.substr(0, 2));
  const std::string name = word.substr(0, word.find('='));
  std::vector<std::string> names;
  for (const CLI::Option *option : command.get_options())
    for (const std::string &long_name : option->get_lnames()) names.push_back("--" + long_name);
  return "unknown option " + semhost::Quoted(name) + semhost::DidYouMean(semhost::NearNames(names, name), false);
}

// A command line the parser refused: said with semhost's prefix, an argument
// it did not know by the nearest names, and the usage line of the command it
// was for. Exit status 2.
int Refused(const CLI::App &app, const CLI::ParseError &e) {
  const std::vector<CLI::App *> used = app.get_subcommands();  // the command the words were for, if any
  const CLI::App &command = used.empty() ? app : *used.front();
  const std::string name = used.empty() ? "semhost" : "semhost " + command.get_name();
  const std::vector<std::string> extras = command.remaining();
  std::string what = e.what();
  if (!extras.empty()) {
    const auto option = std::find_if(extras.begin(), extras.end(), [](const std::string &w) { return w[0] == '-'; });
    what = RefusedArgument(command, option == extras.end() ? extras.front() : *option);
  }
  std::fprintf(stderr, "semhost: %s\n%s'%s --help' lists the options.\n", what.c_str(),
               CLI::Formatter().make_usage(&command, name).c_str(), name.c_str());
  return 2;
}

// semhost help [COMMAND]: the whole app's help (its help() would show the
// help command's own), or one command's.
int Help(CLI::App &app, const std::string &topic) {
  if (topic.empty()) {
    std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
    return 0;
  }
  for (const CLI::App *sub : Commands(app))
    if (sub->get_name() == topic) {
      std::fputs(sub->help(app.get_name()).c_str(), stdout);
      return 0;
    }
  throw semhost::UsageError(UnknownCommand(app, topic) + "\nThe commands are:" + CommandList(app));
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes on every platform: LF line ends
#endif
  // Every name inside is UTF-8, and printed as such.
  const semhost::Utf8Console console;
  std::vector<std::string> arguments = semhost::ProgramArguments(argc, argv);
  std::vector<char *> utf8_argv;
  for (std::string &a : arguments) utf8_argv.push_back(a.data());
  utf8_argv.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = utf8_argv.data();
  CLI::App app{"semhost - load, inspect and run modules (.sem)", "semhost"};  // not argv[0]: "Usage: semhost ..."
  app.require_subcommand(1);
  app.set_version_flag("--version", semhost::VersionText(), "Show the version, the commit and the target, and exit");
  std::vector<std::pair<const CLI::App *, semhost::CommandRun>> commands;
  for (const semhost::Subcommand &s : kSubcommands) {
    CLI::App *const command = app.add_subcommand(s.name, s.description);
    if (s.built && !s.built()) command->group("");
    commands.emplace_back(command, s.declare(*command));
  }
  std::string help_topic;
  CLI::App *const help = app.add_subcommand("help", "Show how to use semhost, or one command");
  help->add_option("COMMAND", help_topic, "The command to explain");
  app.footer("Exit status: 0 success, 1 failure, 2 usage error. 'semhost help COMMAND' explains one command.");

  if (RefusedFirstWord(app, argc, argv)) return 2;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help and --version print and exit 0
    return Refused(app, e);
  }
  try {
    if (*help) return Help(app, help_topic);
    for (const auto &[command, run] : commands)
      if (*command) return run();
  } catch (const semhost::UsageError &e) {
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 2;
  } catch (const std::exception &e) {  // HostError and the rest
    std::fprintf(stderr, "semhost: %s\n", e.what());
    return 1;
  }
  return 0;
}
