/*
 * Binds the command line of the check command to the fields of a CheckOptions. CLI11 keeps
 * references to those fields and writes them while it parses, so the struct must outlive the
 * parse. The seed is the one value settled later, in a callback that runs after parsing.
 */
#include <CLI/CLI.hpp>
#include <chrono>

#include "host/cli/check_command.h"
#include "host/validator/child_runner.h"

namespace semhost {

void DeclareCheckOptions(CLI::App &cmd, CheckOptions &o) {
  check::Selection &s = o.selection;
  cmd.add_option("PLUGIN", s.plugins, "The .sem files");
  cmd.add_flag("--list", o.list, "List the checks and exit");
  cmd.add_option("-i,--include", s.include, "Run only checks whose name contains this");
  cmd.add_option("-x,--exclude", s.exclude, "Leave out checks whose name contains this");
  // Writes to the same vector as --include; the empty group keeps it out of the help.
  cmd.add_option(check::kOnlyOption, s.include, "Same as --include")->group("");
  CLI::Option *const seed =
      cmd.add_option(check::kSeedOption, s.seed, "Seed for the random parts (printed; replay with it)");
  // Both ends of the range are allowed. The default shown is what the field holds at this moment,
  // so defaults must be set before this function is called.
  cmd.add_option(check::kCyclesOption, s.cycles, "Lifecycle cycles")
      ->check(CLI::Range(1, 10000000))
      ->capture_default_str();
  cmd.add_option(check::kThreadsSecondsOption, s.threads_seconds,
                 "Seconds threads.real-host runs once it has done its 1,200 blocks (less than --timeout)")
      ->check(CLI::Range(0.0, 600.0))
      ->capture_default_str();
  cmd.add_option("--timeout", s.timeout_seconds, "Seconds each check may take")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  cmd.add_flag(check::kInProcessOption, s.in_process, "Run checks in this process (to debug one)");
  cmd.add_flag("--json", o.json, "Report as JSON");
  cmd.add_option("--junit", o.junit, "Also write the report as JUnit XML to this file, for CI");
  cmd.add_flag("--only-failed", o.only_failed, "Report only failed and crashed checks");
  cmd.add_flag(check::kResultLineOption, o.result_line, "")->group("");
  // A run without a seed draws one (it is printed, to replay); a child is given its parent's.
  cmd.callback([seed, &o] {
    // count() is 0 when no seed was given, which a seed of 0 could not tell. The remainder keeps a
    // drawn seed between 0 and 1,000,000,006, short enough to retype.
    if (seed->count() == 0 && !o.result_line)
      o.selection.seed =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007ull;
  });
}

}  // namespace semhost
