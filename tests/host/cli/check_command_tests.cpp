// `semhost check` as a command: what it prints and its exit status.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/commands.h"
#include "host/core/host_error.h"

using namespace semhost;

namespace {

TEST(CheckCommand, ReportAndExitStatus) {
  CheckOptions o;
  o.run.plugins = {"fixtures/canary_unwritten.sem"};
  o.run.include = {"process.grid"};
  o.run.seed = 7;
#if defined(_WIN32)
  o.run.program = "semhost.exe";
#endif
  o.json = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["results"][0]["status"], "failed") << out;
  EXPECT_EQ(j["seed"], 7) << out;
  o.run.plugins = {"Corvane.sem"};
  o.json = false;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("1 passed, 0 failed"), std::string::npos);
}

// A name that selects no check is a usage error listing the checks, never a
// run of nothing that passes.
TEST(CheckCommand, SelectingNoCheckIsAUsageError) {
  struct Case {
    std::vector<std::string> include, exclude;
    const char *error;
  } cases[] = {
      {{"proces.grid"}, {}, "no check name contains 'proces.grid'"},
      {{"process"}, {"typo"}, "no check name contains 'typo'"},
      {{"process.grid"}, {"process"}, "leave none to run"},
  };
  for (const auto &c : cases) {
    CheckOptions o;
    o.run.plugins = {"Corvane.sem"};
    o.run.include = c.include;
    o.run.exclude = c.exclude;
    std::string error;
    try {
      CheckCommand(o);
    } catch (const UsageError &e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_NE(error.find("library.load, library.exports"), std::string::npos) << error;
  }
  EXPECT_FALSE(check::Passed({}));
}

}  // namespace
