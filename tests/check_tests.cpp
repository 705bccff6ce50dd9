// The validator against canaries that each break one rule, and against our
// two plug-ins, which keep them all.
#include <gtest/gtest.h>

#include <string>

#include "alloc_hook.h"
#include "checks.h"
#include "commands.h"

using namespace semhost;
using check::Status;

namespace {

// An empty `only` leaves the include list as it was built, so no single check is picked out. The
// seed of 7 is the one ReportAndExitStatus looks for in the JSON.
CheckOptions Options(const std::string &plugin, const std::string &only = "") {
  CheckOptions o;
  o.plugins = {plugin};
  if (!only.empty()) o.include = {only};
  o.seed = 7;
  o.cycles = 20;
  o.timeout_seconds = 60;
#if defined(_WIN32)
  o.program = "semhost.exe";  // children are the command itself
#endif
  return o;
}

// Runs one check on one plug-in and expects exactly one report. With no report the expectation has
// already failed the test, and Skipped is returned so that reports[0] is not read from an empty
// list.
Status StatusOf(const std::string &plugin, const std::string &check, int timeout) {
  CheckOptions o = Options(plugin, check);
  o.timeout_seconds = timeout;
  const auto reports = RunChecks(o);
  EXPECT_EQ(reports.size(), 1u) << check;
  return reports.empty() ? Status::Skipped : reports[0].result.status;
}

// Rows that give no timeout get 60 seconds. The hanging canary gets 3, so its row ends soon, and
// it is expected to count as Crashed, not Failed.
TEST(Validator, EachCanaryFailsItsCheck) {
  struct Case {
    const char *canary, *check;
    Status expect;
    int timeout = 60;
  } cases[] = {
      {"canary_alloc_process", "realtime.allocations", Status::Failed},
      {"canary_lock", "realtime.allocations", Status::Failed},
      {"canary_leak", "lifecycle.cycles", Status::Failed},
      {"canary_crash_unknown", "dispatch.unknown-audio", Status::Crashed},
      {"canary_bad_magic", "records.audio", Status::Failed},
      {"canary_bad_magic", "library.kinds", Status::Failed},
      {"canary_unwritten", "process.grid", Status::Failed},
      {"canary_extra_export", "library.exports", Status::Failed},
      {"canary_hang", "process.grid", Status::Crashed, 3},
  };
  // Where the heap cannot be seen, the first three rows expect Skipped and the other six keep
  // their own status.
  const bool heap_visible = alloc_hook::Available();
  for (const auto &c : cases) {
    const std::string path = std::string("fixtures/") + c.canary + ".sem";
    Status expect = c.expect;
    if (!heap_visible && (std::string(c.check) == "realtime.allocations" || std::string(c.check) == "lifecycle.cycles"))
      expect = Status::Skipped;  // this platform cannot see a module's heap
    // Names are compared instead of enum values, so a mismatch prints readable text.
    EXPECT_EQ(check::StatusName(StatusOf(path, c.check, c.timeout)), std::string(check::StatusName(expect)))
        << c.canary << " / " << c.check;
  }
}

// Skipped is accepted beside Passed, since a check may be unable to run on this platform.
TEST(Validator, TheWellBehavedCanaryAndOurPluginsPassEverything) {
  for (const char *plugin : {"fixtures/canary_none.sem", "Corvane.sem", "Ostinel.sem"}) {
    for (const auto &r : RunChecks(Options(plugin))) {
      EXPECT_TRUE(r.result.status == Status::Passed || r.result.status == Status::Skipped)
          << plugin << " " << r.check << ": " << check::StatusName(r.result.status) << " " << r.result.message;
    }
  }
}

TEST(Validator, ReportAndExitStatus) {
  CheckOptions o = Options("fixtures/canary_unwritten.sem", "process.grid");
  o.json = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\"status\": \"failed\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"seed\": 7"), std::string::npos) << out;
  // The same options are used again, so the run is still limited to process.grid; a passing
  // plug-in must turn the exit status from 1 to 0.
  o.plugins = {"Corvane.sem"};
  o.json = false;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 0);
  // Ends the capture; the text itself is not needed.
  testing::internal::GetCapturedStdout();
}

}  // namespace
