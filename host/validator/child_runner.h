// Runs a check where a crash or a hang cannot take the validator with it: in
// a child process with a time limit. On POSIX the child is a fork; on
// Windows it is the program started with ChildArguments, which answers with
// one encoded result line.
#pragma once

#include <string>
#include <vector>

#include "host/validator/checks.h"

namespace semhost::check {

// The child's command line in one place: the check command declares its
// options by these names, and a child is started with them.
inline constexpr char kCheckCommandName[] = "check";
inline constexpr char kInProcessOption[] = "--in-process";
inline constexpr char kResultLineOption[] = "--result-line";  // hidden
inline constexpr char kOnlyOption[] = "--only";               // hidden, the same as --include
inline constexpr char kSeedOption[] = "--seed";
inline constexpr char kCyclesOption[] = "--cycles";
inline constexpr char kThreadsSecondsOption[] = "--threads-seconds";

// What follows the program's path when a child runs one check on one plug-in:
// `check --in-process --result-line --only NAME --seed N --cycles N --threads-seconds S PLUGIN`,
// the plug-in's path last.
std::vector<std::string> ChildArguments(const std::string &name, const Context &context);

// Crashed when the child dies or outlives `timeout_s` seconds. A child that
// cannot be started at all is the host's failure, not the module's: throws
// HostError with the system's reason.
Result RunIsolated(const Check &check, const Context &context, int timeout_s, const std::string &program);

// In a child: a crash ends the process at once with its exception code, with
// no error dialog and no debugger (Windows would offer both, and Wine starts
// its debugger, which keeps the child alive until the parent's time limit).
// Nothing to do on POSIX, where the parent sees the signal.
void EndOnCrash();

// One result as one line, "status<TAB>message", and back.
std::string EncodeResult(const Result &r);
bool DecodeResult(const std::string &text, Result &r);

}  // namespace semhost::check
