// Outputs never cost an earlier file: refused before any work when they name
// an input (by any path or link) or each other or cannot be written, and put
// in place only when complete.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"

using namespace semhost;
namespace fs = std::filesystem;

namespace {

// Drives PendingOutput directly and through RunCommand, PlayCommand and the semhost program, then
// looks at what is left on disk. The order of use is the same throughout: the constructor refuses
// or accepts the target, the text goes to the file that Path() names, and Commit puts it in place;
// an object dropped before Commit must leave the target as it was. The tests share the folder
// outputs/ under the working directory and make or clear what they need there first, since earlier
// runs may have left files. Leftover temporary files are recognised by ".semhost-" in their names.
std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends; a Commit or a
// read on the next line sees the whole text.
void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Building the object is enough to get a refusal, and it is dropped without Commit, so an accepted
// target is not written either. An empty result means accepted.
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
  // A hard link cannot be made over an existing name, so the one from an earlier run goes first.
  fs::remove("outputs/link.csv");
  std::error_code no_links;  // (where the file system has none, the case is the input itself)
  fs::create_hard_link("outputs/in.csv", "outputs/link.csv", no_links);
  // The link shares the file but not the path, so comparing path texts alone would let this row
  // through.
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
      {"outputs/missing/out.csv", {}, {}, "'outputs/missing/out.csv': No such file or directory"},
      {"outputs/out.csv", {"outputs/in.csv", ""}, {"outputs/plot.svg"}, nullptr},
  };
  // The row with "outputs/sub/../out.csv" names its target a second time by another spelling,
  // though this test never creates that file. The last row has an empty input name, which must not
  // stop an otherwise good target.
  for (const auto &c : cases) {
    const std::string error = ErrorOf(c.target, c.inputs, c.outputs);
    if (c.error)
      EXPECT_NE(error.find(c.error), std::string::npos) << c.target << ": " << error;
    else
      EXPECT_EQ(error, "") << c.target;
  }
  EXPECT_EQ(Contents("outputs/in.csv"), "1\n");
}

TEST(OutputFile, TheTargetChangesOnlyWhenComplete) {
  fs::create_directories("outputs");
  Write("outputs/kept.csv", "earlier\n");
  {
    PendingOutput out("outputs/kept.csv", {});
    // Only the file at Path() gets the half text; the closing brace then drops the object as a
    // failed run would.
    Write(out.Path(), "half");
    // The ending stays, so a writer that chooses its format by the name chooses the same one as
    // for the target.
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
  // The first run has no input file and supplies the bytes that both refused runs below must leave
  // alone.
  const std::string sweep = Contents("outputs/sweep.csv");
  run.input = "outputs/sweep.csv";
  EXPECT_THROW(RunCommand(run), HostError);
  // With the input cleared, the next refusal can no longer come from input and output being the
  // same file.
  run.input.clear();
  run.output = "outputs/sweep.wv";  // a name no writer takes: refused before the run
  EXPECT_THROW(RunCommand(run), HostError);
  EXPECT_EQ(Contents("outputs/sweep.csv"), sweep);

  Write("outputs/g.txt", "0.1 press 5,45\n0.2 release\n");
  PlayOptions play;
  play.plugin = "Ostinel.sem";
  play.script = "outputs/g.txt";
  // The script is an input of the play command, so naming it as the MIDI output must be refused as
  // well.
  play.midi_out = "outputs/g.txt";
  play.quiet = true;
  EXPECT_THROW(PlayCommand(play), HostError);
  EXPECT_EQ(Contents("outputs/g.txt"), "0.1 press 5,45\n0.2 release\n");
}

// Looks at the folder's own entries, not into subfolders; callers ask about those separately.
bool NoTemporaryIn(const std::string &folder) {
  for (const auto &e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".semhost-") != std::string::npos) return false;
  return true;
}

// A name of `n` bytes in outputs/, ending .csv.
std::string NameOfLength(size_t n) { return "outputs/" + std::string(n - 4, 'n') + ".csv"; }

TEST(OutputFile, TheTemporaryFileIsNeitherGuessedNorFollowed) {
  fs::create_directories("outputs");
  Write("outputs/victim.txt", "precious\n");
#if !defined(_WIN32)
  // Links planted where a predictable temporary name would be.
  for (const char *stem : {"kept", "planted"}) {
    // PendingOutput runs in this same process, so a temporary name built from the stem and the
    // process id would land exactly on this link.
    const std::string name = "outputs/." + std::string(stem) + ".semhost-" + std::to_string(getpid()) + ".csv";
    fs::remove(name);
    // The link's text is resolved from its own folder, so "victim.txt" means outputs/victim.txt.
    fs::create_symlink("victim.txt", name);
  }
#endif
  {
    // Two outputs for one target are open at once and need separate files. Only the first is
    // committed; dropping the second must not disturb the new text.
    PendingOutput a("outputs/planted.csv", {}), b("outputs/planted.csv", {});
    EXPECT_NE(a.Path(), b.Path());
    Write(a.Path(), "new\n");
    a.Commit();
  }
  EXPECT_EQ(Contents("outputs/planted.csv"), "new\n");
  EXPECT_EQ(Contents("outputs/victim.txt"), "precious\n");
#if !defined(_WIN32)
  for (const char *stem : {"kept", "planted"}) {
    const std::string name = "outputs/." + std::string(stem) + ".semhost-" + std::to_string(getpid()) + ".csv";
    // The planted links must also survive as links: neither written through, replaced nor removed.
    EXPECT_TRUE(fs::is_symlink(name)) << name;
    fs::remove(name);
  }
#endif

  // Names up to the longest one a folder takes work; their temporary names stay within it.
  for (size_t n : {241u, 250u, 255u}) {
    // The length counts the file name without the folder: 241 is 237 letters n and ".csv". At 255
    // there is no room to add a marker, so the temporary name has to shorten the stem.
    const std::string target = NameOfLength(n);
    PendingOutput out(target, {});
    EXPECT_LE(fs::path(out.Path()).filename().string().size(), 255u);
    Write(out.Path(), "long\n");
    out.Commit();
    EXPECT_EQ(Contents(target), "long\n") << n;
    fs::remove(target);
  }
}

TEST(OutputFile, ErrorsSayTheSystemsReasonAndTheNameGiven) {
  fs::create_directories("outputs");
  struct Case {
    std::string target;
    // The expected message is built with strerror from this code, so it follows the wording of the
    // system the test runs on.
    int error;
  } cases[] = {
      {"outputs/missing/out.csv", ENOENT},
      {NameOfLength(256), ENAMETOOLONG},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ErrorOf(c.target, {}), "cannot write '" + c.target + "': " + std::strerror(c.error)) << c.target;

  // What a writer says of the temporary file is said of the target.
  PendingOutput out("outputs/full.csv", {});
  // The error goes in quoting the temporary path and must come out quoting the target, with the
  // reason unchanged.
  EXPECT_EQ(std::string(out.Failed(HostError("cannot write '" + out.Path() + "': " + std::strerror(ENOSPC))).what()),
            "cannot write 'outputs/full.csv': " + std::string(std::strerror(ENOSPC)));
}

#if !defined(_WIN32)
// Links, pipes and devices are written through, never replaced by a file.
TEST(OutputFile, LinksPipesAndDevicesAreWrittenThrough) {
  // Making links and pipes fails where the name exists, so the folder is built anew.
  fs::remove_all("outputs/through");
  fs::create_directories("outputs/through/sub");
  Write("outputs/through/real.csv", "old\n");
  fs::create_symlink("real.csv", "outputs/through/link.csv");
  // The file behind this link does not exist yet, and neither does made.csv below; Commit has to
  // create both.
  fs::create_symlink("sub/deep.csv", "outputs/through/into_sub.csv");
  fs::create_symlink("made.csv", "outputs/through/dangling.csv");
  fs::create_symlink("link.csv", "outputs/through/chain.csv");
  struct Case {
    const char *target, *written;  // written: the file that takes the text
  } links[] = {
      {"outputs/through/link.csv", "outputs/through/real.csv"},
      {"outputs/through/into_sub.csv", "outputs/through/sub/deep.csv"},
      {"outputs/through/dangling.csv", "outputs/through/made.csv"},
      {"outputs/through/chain.csv", "outputs/through/real.csv"},
  };
  for (const auto &c : links) {
    PendingOutput out(c.target, {});
    // The text is the target's own name, so rows can be told apart: real.csv is written through
    // link.csv first and later through chain.csv, and must hold the newer name.
    Write(out.Path(), c.target);
    out.Commit();
    EXPECT_TRUE(fs::is_symlink(c.target)) << c.target;
    EXPECT_EQ(Contents(c.written), c.target);
  }
  // The temporary file might lie beside the link or beside the file it leads to, so both folders
  // are searched.
  EXPECT_TRUE(NoTemporaryIn("outputs/through") && NoTemporaryIn("outputs/through/sub"));

  ASSERT_EQ(mkfifo("outputs/through/pipe.csv", 0600), 0);
  std::vector<std::pair<std::string, mode_t>> specials{{"outputs/through/pipe.csv", S_IFIFO}};
  if (mknod("outputs/through/null.csv", S_IFCHR | 0666, makedev(1, 3)) == 0)  // only as root
    specials.push_back({"outputs/through/null.csv", S_IFCHR});
  for (const auto &[target, kind] : specials) {
    {
      PendingOutput out(target, {});
      // Path() is the target itself here: a finished file moved over the name would replace the
      // pipe or device.
      EXPECT_EQ(out.Path(), target);
      // Only the device is written. Opening a pipe for writing waits for a reader, and there is
      // none, so the test would hang.
      if (kind == S_IFCHR) Write(out.Path(), "gone\n");
      out.Commit();
    }
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, kind) << target << " was replaced";
  }
  EXPECT_TRUE(NoTemporaryIn("outputs/through"));

  // A device that takes no more: the system's reason, of the name given.
  if (mknod("outputs/through/full.csv", S_IFCHR | 0666, makedev(1, 7)) == 0) {
    RunOptions run;
    run.plugin = "Corvane.sem";
    run.output = "outputs/through/full.csv";
    try {
      RunCommand(run);
      ADD_FAILURE() << "a full device took the output";
    } catch (const HostError &e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write 'outputs/through/full.csv': " + std::string(std::strerror(ENOSPC)));
    }
    struct stat st;
    ASSERT_EQ(stat("outputs/through/full.csv", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// A run stopped by a signal leaves the earlier output and no temporary file,
// and ends with 128 + the signal.
TEST(OutputFile, AStopBySignalRemovesTheTemporaryFile) {
  fs::remove_all("outputs/stopped");
  fs::create_directories("outputs/stopped");
  Write("outputs/stopped/prev.csv", "earlier\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The parent keeps the write end open until the child is gone; closing it earlier would give
    // the run an end of input, and it could finish by itself.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // CSV on standard input that never comes: the run waits with its output open.
      dup2(input[0], 0);
      close(input[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // Program and module are named relative to the working directory, so the tests must start in
      // the folder that holds both.
      execl("./semhost", "semhost", "run", "Corvane.sem", "-i", "-", "-o", "outputs/stopped/prev.csv", nullptr);
      // Reached only if the program could not be started. _exit skips the exit handlers copied
      // from the test process, and 127 matches none of the statuses expected below.
      _exit(127);
    }
    close(input[0]);
    // One limit of 30 seconds covers both waits of this round, for the temporary file to appear
    // and for the run to stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The temporary file shows that the run has its output open; a signal sent sooner could stop
    // it before there was anything to remove.
    while (NoTemporaryIn("outputs/stopped") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(NoTemporaryIn("outputs/stopped")) << "the run made no temporary file";
    kill(child, signal);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Zero means the child still runs. If the loop above has already collected it, this call
    // returns -1 and leaves the status as it was.
    if (waitpid(child, &status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "signal " << signal << " did not stop the run";
    }
    close(input[1]);
    // The run must end by a normal exit, with 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
    // A process killed by the signal's default action fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal)
        << "signal " << signal << ", status " << status;
    EXPECT_TRUE(NoTemporaryIn("outputs/stopped")) << "signal " << signal;
    EXPECT_EQ(Contents("outputs/stopped/prev.csv"), "earlier\n");
  }
}
#endif

}  // namespace
