/*
 * Builds the option kinds that several subcommands share. Numbers, pin settings and sizes are
 * parsed inside their CLI11 validator, which also stores the result; --call looks its value up in
 * a table of names instead. The targets are held by reference, so they must outlive the parse.
 */
#include "host/cli/option_kinds.h"

#include <cstdio>
#include <sstream>

#include "host/core/number.h"
#include "host/core/plugin_guard.h"

namespace semhost {

namespace {

template <class T>
CLI::Option *AddNumber(CLI::App &cmd, const std::string &flag, T &target, double lo, double hi,
                       const std::string &help) {
  const auto parse = [lo, hi](const std::string &text) {
    double v = 0;  // the range is checked before the narrowing
    // Both bounds are allowed. The HostError thrown below is caught in ParsedBy and becomes the
    // message CLI11 reports.
    if (ParseReal(text, v) != NumberFit::Fits || v < lo || v > hi) {
      char range[64];
      std::snprintf(range, sizeof range, "%g to %g", lo, hi);
      throw HostError(Quoted(text) + " is not a number from " + range);
    }
    return static_cast<T>(v);
  };
  // The option's own callback is empty because the validator has stored the value already. The
  // default is read from the target when capture_default_str() is called, not here.
  return cmd
      .add_option_function<std::string>(
          flag, [](const std::string &) {}, help)
      ->check(ParsedBy(
          parse, [&target](T v) { target = v; }, "NUMBER"))
      ->type_name("FLOAT")
      ->default_function([&target] {
        std::ostringstream shown;  // as CLI11 shows a number
        shown << target;
        return shown.str();
      });
}

}  // namespace

CLI::Option *AddNumberOption(CLI::App &cmd, const std::string &flag, float &target, double lo, double hi,
                             const std::string &help) {
  return AddNumber(cmd, flag, target, lo, hi, help);
}

CLI::Option *AddNumberOption(CLI::App &cmd, const std::string &flag, double &target, double lo, double hi,
                             const std::string &help) {
  return AddNumber(cmd, flag, target, lo, hi, help);
}

void AddLoadTimeoutOption(CLI::App &cmd, double &seconds) {
  // AddNumber names the type FLOAT; this replaces it with SECONDS in the help.
  AddNumber(cmd, "--load-timeout", seconds, kMinLoadTimeLimit, kMaxLoadTimeLimit,
            "Seconds loading or unloading the plug-in may take before semhost ends (status 1)")
      ->type_name("SECONDS")
      ->capture_default_str();
}

void AddPinSettingOption(CLI::App &cmd, std::vector<PinSetting> &settings, const std::string &help) {
  // The vector type lets the option be repeated; the validator runs for each value and appends to
  // settings, so their order is kept.
  cmd.add_option_function<std::vector<std::string>>(
         "-s,--set", [](const std::vector<std::string> &) {}, help)
      ->check(ParsedBy(
          ParsePinSetting, [&settings](PinSetting s) { settings.push_back(std::move(s)); }, "NAME=VALUE[@SECONDS]"));
}

void AddPanelSizeOption(CLI::App &cmd, PanelSize &size) {
  cmd.add_option_function<std::string>(
         "--size", [](const std::string &) {}, "Panel size WxH")
      ->check(ParsedBy(
          ParsePanelSize, [&size](PanelSize s) { size = s; }, "WxH"))
      ->default_function([&size] { return std::to_string(size.width) + "x" + std::to_string(size.height); })
      ->capture_default_str();
}

void AddCallOption(CLI::App &cmd, CallForm &form) {
  // Without a member form the option is not declared at all, and form keeps the value it came
  // with.
  if (!HasMemberForm()) return;
  // Static because AddNamedOption captures the map by reference and the parse happens after this
  // function has returned. The map is sorted, so a refusal lists "member or stack".
  static const std::map<std::string, CallForm> kForms{{"stack", CallForm::Stack}, {"member", CallForm::Member}};
  AddNamedOption(cmd, "--call", kForms, form,
                 "Call the process function and event entry with the object on the stack (stack, cdecl, the "
                 "default) or as a member function (member, thiscall: object in ECX, callee pops)",
                 "FORM", "calling form");
}

}  // namespace semhost
