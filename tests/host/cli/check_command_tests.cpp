// `semhost check` as a command: what it prints and its exit status.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/validator/child_runner.h"

using namespace semhost;

namespace {

TEST(CheckCommand, ReportAndExitStatus) {
  CheckOptions o;
  o.selection.plugins = {"fixtures/canary_unwritten.sem"};
  o.selection.include = {"process.grid"};
  o.selection.seed = 7;
#if defined(_WIN32)
  o.selection.program = "semhost.exe";
#endif
  o.json = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["results"][0]["status"], "failed") << out;
  EXPECT_EQ(j["seed"], 7) << out;
  o.selection.plugins = {"Corvane.sem"};
  o.json = false;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("1 passed, 0 failed"), std::string::npos);
}

// --junit writes its report beside what is printed; an output that names
// the plug-in, a folder that does not exist or standard output is refused
// before any check runs, and the plug-in is left as it was.
TEST(CheckCommand, JunitReportFile) {
  CheckOptions o;
  o.selection.plugins = {"fixtures/canary_unwritten.sem"};
  o.selection.include = {"process.grid"};
  o.selection.seed = 7;
#if defined(_WIN32)
  o.selection.program = "semhost.exe";
#endif
  o.junit = "check report.xml";
  std::remove(o.junit.c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCommand(o), 1);
  testing::internal::GetCapturedStdout();
  std::ifstream in(o.junit, std::ios::binary);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<testcase classname=\"fixtures/canary_unwritten.sem\" name=\"process.grid\">\n      <failure"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<property name=\"seed\" value=\"7\"/>"), std::string::npos) << xml;

  const auto size_of = [](const char *path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return static_cast<long long>(f.tellg());
  };
  const long long plugin_size = size_of("fixtures/canary_unwritten.sem");
  struct Case {
    const char *junit, *error;
  } cases[] = {
      {"fixtures/canary_unwritten.sem", "canary_unwritten.sem"},
      {"fixtures/no such folder/report.xml", "No such file or directory"},
      {"-", "cannot write the JUnit report on standard output"},
  };
  for (const auto &c : cases) {
    o.junit = c.junit;
    std::string error;
    try {
      CheckCommand(o);
    } catch (const HostError &e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.junit << ": " << error;
  }
  EXPECT_EQ(size_of("fixtures/canary_unwritten.sem"), plugin_size);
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
    o.selection.plugins = {"Corvane.sem"};
    o.selection.include = c.include;
    o.selection.exclude = c.exclude;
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

// The threads check runs its time after its least work: a time the child's
// limit cannot hold is the user's error, said before anything runs, and only
// where that check is chosen and runs in a child.
TEST(CheckCommand, AThreadsTimeBeyondTheTimeLimitIsAUsageError) {
  struct Case {
    std::vector<std::string> include, exclude;
    double threads_seconds;
    bool in_process;
    const char *error;  // or null
  } cases[] = {
      {{"threads.real-host"},
       {},
       60,
       false,
       "--threads-seconds 60 leaves threads.real-host no time within --timeout 60"},
      {{}, {}, 75.5, false, "--threads-seconds 75.5 leaves threads.real-host no time"},
      {{"threads"}, {}, 59.5, false, nullptr},
      {{"process.grid"}, {}, 60, false, nullptr},
      {{}, {"threads.real-host"}, 60, false, nullptr},
      {{"threads.real-host"}, {}, 60, true, nullptr},  // in process, no limit applies
  };
  for (const auto &c : cases) {
    check::Selection s;
    s.plugins = {"Corvane.sem"};
    s.include = c.include;
    s.exclude = c.exclude;
    s.threads_seconds = c.threads_seconds;
    s.timeout_seconds = 60;
    s.in_process = c.in_process;
    std::string error;
    try {
      check::CheckSelection(s);
    } catch (const UsageError &e) {
      error = e.what();
    }
    if (!c.error)
      EXPECT_EQ(error, "") << c.threads_seconds;
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A child is started with the arguments the validator names; the check
// command reads them back as one check, run in process, answering with one
// result line, with its parent's seed, cycles and threads time, on the one
// plug-in.
TEST(CheckCommand, ReadsTheArgumentsAChildIsStartedWith) {
  const check::Context context{"some dir/Corvane.sem", 12345678901ull, 17, 0.1};
  const std::vector<std::string> args = check::ChildArguments("dispatch.unknown-opcodes", context);
  CLI::App app;
  CLI::App *const command = app.add_subcommand(args.at(0));
  CheckOptions o;
  DeclareCheckOptions(*command, o);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the last first
  ASSERT_NO_THROW(app.parse(reversed));
  ASSERT_TRUE(command->parsed());
  EXPECT_EQ(o.selection.include, std::vector<std::string>{"dispatch.unknown-opcodes"});
  EXPECT_TRUE(o.selection.exclude.empty());
  EXPECT_EQ(o.selection.plugins, std::vector<std::string>{context.plugin});
  EXPECT_EQ(o.selection.seed, context.seed);
  EXPECT_EQ(o.selection.cycles, context.cycles);
  EXPECT_EQ(o.selection.threads_seconds, context.threads_seconds);  // the same double, not a rounded one
  EXPECT_TRUE(o.selection.in_process);
  EXPECT_TRUE(o.result_line);
  EXPECT_FALSE(o.json);
  EXPECT_FALSE(o.list);
}

}  // namespace
