// semhost: the reference host. Loads a .sem, describes it, runs it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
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
    {"panel", "Show and play a keyboard module in the browser (serves 127.0.0.1 only)",
     Declared<semhost::PanelOptions, semhost::DeclarePanelOptions, semhost::PanelCommand>},
    {"check", "Validate plug-ins: each check in a child process with a time limit",
     Declared<semhost::CheckOptions, semhost::DeclareCheckOptions, semhost::CheckCommand>},
};

// The commands with what each does, for a name that is none of them.
std::string CommandList(const CLI::App &app) {
  std::string list;
  for (const CLI::App *sub : app.get_subcommands({}))
    list += "\n  " + sub->get_name() + std::string(sub->get_name().size() < 8 ? 8 - sub->get_name().size() : 1, ' ') +
            sub->get_description();
  return list;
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
    std::fprintf(stderr, "semhost: unknown command %s; the commands are:%s\n", semhost::Quoted(first).c_str(),
                 CommandList(app).c_str());
  std::fprintf(stderr, "'semhost help COMMAND' explains one.\n");
  return true;
}

// semhost help [COMMAND]: the whole app's help (its help() would show the
// help command's own), or one command's.
int Help(CLI::App &app, const std::string &topic) {
  if (topic.empty()) {
    std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
    return 0;
  }
  for (const CLI::App *sub : app.get_subcommands({}))
    if (sub->get_name() == topic) {
      std::fputs(sub->help().c_str(), stdout);
      return 0;
    }
  throw semhost::UsageError("no command named " + semhost::Quoted(topic) + "; the commands are:" + CommandList(app));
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
  CLI::App app{"semhost - load, inspect and run modules (.sem)"};
  app.require_subcommand(1);
  app.set_version_flag("--version", semhost::VersionText(), "Show the version, the commit and the target, and exit");
  std::vector<std::pair<const CLI::App *, semhost::CommandRun>> commands;
  for (const semhost::Subcommand &s : kSubcommands) {
    CLI::App *const command = app.add_subcommand(s.name, s.description);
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
    const int printed = app.exit(e);  // --help and --version print and exit 0
    return printed == 0 ? 0 : 2;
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
