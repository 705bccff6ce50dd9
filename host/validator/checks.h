// The validator's checks: each takes a plug-in path and tells whether the
// plug-in keeps one rule of the binary interface. A check that crashes or
// hangs is caught by whoever runs it (child_runner.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace semhost::check {

enum class Status { Passed, Failed, Crashed, Skipped, Warning };
const char *StatusName(Status s);

struct Result {
  Status status = Status::Passed;
  std::string message;
};

struct Context {
  std::string plugin;
  uint64_t seed = 1;
  int cycles = 200;            // lifecycle cycles
  double threads_seconds = 3;  // threads.real-host runs this long (after its least work)
};

struct Check {
  const char *name;
  const char *description;
  Result (*run)(const Context &);
};

// Every check, in the order they run; each group lives in a file of its own.
const std::vector<Check> &AllChecks();
std::vector<Check> LibraryChecks();
std::vector<Check> RecordChecks();
std::vector<Check> PinChecks();
std::vector<Check> DispatchChecks();
std::vector<Check> ProcessChecks();
std::vector<Check> GuiChecks();
std::vector<Check> MidiChecks();
std::vector<Check> HeapChecks();
std::vector<Check> AbiChecks();
std::vector<Check> ThreadChecks();
std::vector<Check> StateChecks();
std::vector<Check> HostCallChecks();
std::vector<Check> SleepChecks();
std::vector<Check> RateChecks();

// Runs one check in this process, turning its failures into a Result.
Result RunInProcess(const Check &check, const Context &context);

}  // namespace semhost::check
