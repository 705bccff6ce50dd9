// The kinds of option the subcommands share, each declared on a CLI11
// (sub)command and parsed once, by the host's own rule where it has one,
// into the field it fills. A value a rule refuses is a usage error (exit 2)
// with the rule's message.
#pragma once

#include <CLI/CLI.hpp>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/core/call_forms.h"
#include "host/core/host_error.h"
#include "host/core/settings.h"

namespace semhost {

// Parses each value as CLI11 checks it and hands the result to `take`: the
// check is the parse. `what` is the form the help shows after the type.
template <class Parse, class Take>
CLI::Validator ParsedBy(Parse parse, Take take, const std::string &what) {
  return CLI::Validator(
      [parse, take](std::string &text) -> std::string {
        try {
          take(parse(text));
          return {};
        } catch (const HostError &e) {
          return e.what();
        }
      },
      what);
}

// A number from lo to hi by the one number rule (CLI::Range lets NaN through);
// capture_default_str() shows the number the target holds.
CLI::Option *AddNumberOption(CLI::App &cmd, const std::string &flag, float &target, double lo, double hi,
                             const std::string &help);
CLI::Option *AddNumberOption(CLI::App &cmd, const std::string &flag, double &target, double lo, double hi,
                             const std::string &help);

// -s,--set NAME=VALUE[@SECONDS], as often as wanted.
void AddPinSettingOption(CLI::App &cmd, std::vector<PinSetting> &settings, const std::string &help);

// --size WxH; the help shows the size `size` holds as the default.
void AddPanelSizeOption(CLI::App &cmd, PanelSize &size);

// An option that takes one of a few names, each standing for a value. The
// help shows TYPE and the sentence given; a name outside the list is refused
// as "'x' is not a WHAT: a, b or c".
template <class T>
void AddNamedOption(CLI::App &cmd, const char *flag, const std::map<std::string, T> &names, T &target,
                    const std::string &help, const char *type, const std::string &what) {
  std::string listed;
  for (auto it = names.begin(); it != names.end(); ++it)
    listed += (it == names.begin() ? "" : std::next(it) == names.end() ? " or " : ", ") + it->first;
  cmd.add_option_function<std::string>(
         flag, [&names, &target](const std::string &name) { target = names.at(name); }, help)
      ->check(CLI::Validator(
          [&names, what, listed](std::string &name) -> std::string {
            return names.count(name) ? "" : Quoted(name) + " is not a " + what + ": " + listed;
          },
          ""))
      ->type_name(type);
}

// --load-timeout SECONDS: how long loading or unloading the plug-in may take
// before semhost ends with a message (a plug-in's start-up or clean-up code
// that loops would hold it for ever).
void AddLoadTimeoutOption(CLI::App &cmd, double &seconds);

// --call, offered only where a host can call in both forms (32-bit x86).
void AddCallOption(CLI::App &cmd, CallForm &form);

}  // namespace semhost
