// The validator's front door: which checks run on which plug-ins, how, and
// the report they make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/validator/checks.h"

namespace semhost::check {

struct Selection {
  std::vector<std::string> plugins;
  std::vector<std::string> include, exclude;  // substrings of check names
  uint64_t seed = 1;
  int cycles = 200;
  double threads_seconds = 3;
  int timeout_seconds = 60;
  bool in_process = false;
  std::string program;  // Windows: the semhost that runs children (default: this one)
};

struct Report {
  std::string plugin;
  std::string check;
  Result result;
};

// A name that selects nothing is a typo, not a run of no checks that passes:
// throws UsageError (listing the checks) when an include or exclude name
// matches no check, or together they leave none.
void CheckSelection(const Selection &selection);

// Runs the selected checks (each in a child unless in_process), in order,
// after CheckSelection.
std::vector<Report> RunChecks(const Selection &selection);

// Whether the run passes: something was checked and nothing failed or crashed.
bool Passed(const std::vector<Report> &reports);

}  // namespace semhost::check
