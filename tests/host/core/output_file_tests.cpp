// Outputs never cost an earlier file: refused before any work when they name
// an input (by any path or link) or each other or cannot be written, and put
// in place only when complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"

using namespace semhost;
namespace fs = std::filesystem;

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string ErrorOf(const std::string &target, const std::vector<std::string> &inputs,
                    const std::vector<std::string> &outputs = {}) {
  try {
    PendingOutput out(target, inputs, outputs);
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

TEST(OutputFile, RefusedBeforeAnyWork) {
  fs::create_directories("outputs/sub");
  Write("outputs/in.csv", "1\n");
  fs::remove("outputs/link.csv");
  std::error_code no_links;  // (where the file system has none, the case is the input itself)
  fs::create_hard_link("outputs/in.csv", "outputs/link.csv", no_links);
  const char *link = no_links ? "outputs/in.csv" : "outputs/link.csv";
  struct Case {
    const char *target;
    std::vector<std::string> inputs, outputs;
    const char *error;  // nullptr: accepted
  } cases[] = {
      {"outputs/in.csv", {"outputs/in.csv"}, {}, "it is the input"},
      {"outputs/sub/../in.csv", {"outputs/in.csv"}, {}, "it is the input"},
      {link, {"outputs/in.csv"}, {}, "it is the input"},
      {"outputs/out.csv", {"outputs/in.csv"}, {"outputs/sub/../out.csv"}, "twice"},
      {"outputs/sub", {}, {}, "it is a folder"},
      {"outputs/missing/out.csv", {}, {}, "does not take new files"},
      {"outputs/out.csv", {"outputs/in.csv", ""}, {"outputs/plot.svg"}, nullptr},
  };
  for (const auto &c : cases) {
    const std::string error = ErrorOf(c.target, c.inputs, c.outputs);
    if (c.error) EXPECT_NE(error.find(c.error), std::string::npos) << c.target << ": " << error;
    else EXPECT_EQ(error, "") << c.target;
  }
  EXPECT_EQ(Contents("outputs/in.csv"), "1\n");
}

TEST(OutputFile, TheTargetChangesOnlyWhenComplete) {
  fs::create_directories("outputs");
  Write("outputs/kept.csv", "earlier\n");
  {
    PendingOutput out("outputs/kept.csv", {});
    Write(out.Path(), "half");
    EXPECT_EQ(fs::path(out.Path()).extension(), ".csv");
  }  // the work failed: no Commit
  EXPECT_EQ(Contents("outputs/kept.csv"), "earlier\n");
  for (const auto &e : fs::directory_iterator("outputs"))
    EXPECT_EQ(e.path().filename().string().find(".semhost-"), std::string::npos) << e.path();
  PendingOutput out("outputs/kept.csv", {});
  Write(out.Path(), "new\n");
  out.Commit();
  EXPECT_EQ(Contents("outputs/kept.csv"), "new\n");
}

TEST(OutputFile, CommandsRefuseToOverwriteTheirInput) {
  fs::create_directories("outputs");
  RunOptions run;
  run.plugin = "Corvane.sem";
  run.output = "outputs/sweep.csv";
  ASSERT_EQ(RunCommand(run), 0);
  const std::string sweep = Contents("outputs/sweep.csv");
  run.input = "outputs/sweep.csv";
  EXPECT_THROW(RunCommand(run), HostError);
  run.input.clear();
  run.output = "outputs/sweep.wv";  // a name no writer takes: refused before the run
  EXPECT_THROW(RunCommand(run), HostError);
  EXPECT_EQ(Contents("outputs/sweep.csv"), sweep);

  Write("outputs/g.txt", "0.1 press 5,45\n0.2 release\n");
  PlayOptions play;
  play.plugin = "Ostinel.sem";
  play.script = "outputs/g.txt";
  play.midi_out = "outputs/g.txt";
  play.quiet = true;
  EXPECT_THROW(PlayCommand(play), HostError);
  EXPECT_EQ(Contents("outputs/g.txt"), "0.1 press 5,45\n0.2 release\n");
}

}  // namespace
