// `semhost check` as a command: what it prints and its exit status.
#include <gtest/gtest.h>

#include <string>

#include "host/cli/commands.h"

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

}  // namespace
