// Names reach the system as the user wrote them: any letters, any length. The
// Windows command line splits back into the words it was made of; on Windows
// a name takes its UTF-16 form and, past the plain calls' limit, the
// `\\?\` form; and every file the commands open, write, load or start
// carries the name it was given, in a folder named in three scripts whose
// path is longer than 260 characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#include "host/cli/commands.h"
#include "host/core/host_error.h"
#include "host/core/native_path.h"
#include "host/core/signal_file.h"
#include "host/validator/validator.h"

using namespace semhost;
namespace fs = std::filesystem;

namespace {

TEST(NativePath, WindowsCommandLineSplitsBackIntoItsWords) {
  struct Case {
    std::vector<std::string> words;
    const char *line;
  } cases[] = {
      {{"check", "--seed", "7"}, "check --seed 7"},
      {{"a b", ""}, "\"a b\" \"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      // Backslashes stay single unless a quote follows them.
      {{"C:\\Müller Jürgen\\日本 modules\\Corvane.sem"}, "\"C:\\Müller Jürgen\\日本 modules\\Corvane.sem\""},
      {{"C:\\no_blank\\x.sem"}, "C:\\no_blank\\x.sem"},
      {{"C:\\ends in\\"}, "\"C:\\ends in\\\\\""},
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
      {{"\\\\?\\Z:\\long way\\x.sem"}, "\"\\\\?\\Z:\\long way\\x.sem\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(WindowsCommandLine(c.words), c.line);
#if defined(_WIN32)
    // The system's own splitting gives the words back (after a program name).
    int count = 0;
    wchar_t **split = CommandLineToArgvW(Widen("semhost.exe " + WindowsCommandLine(c.words)).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 1; i < count; ++i) back.push_back(Narrow(split[i]));
    LocalFree(split);
    EXPECT_EQ(back, c.words) << c.line;
#endif
  }
}

#if defined(_WIN32)
TEST(NativePath, Utf16AndBack) {
  struct Case {
    const char *utf8;
    std::wstring utf16;
  } cases[] = {
      {"Corvane.sem", L"Corvane.sem"},
      {"M\xC3\xBCller J\xC3\xBCrgen", L"M\u00FCller J\u00FCrgen"},
      {"\xE6\x97\xA5\xE6\x9C\xAC modules", L"\u65E5\u672C modules"},
      {"\xF0\x9D\x84\x9E.wav", L"\xD834\xDD1E.wav"},  // past the first 65536: a surrogate pair
      {"", L""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Narrow(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(Widen("bad \xFF byte"), L"bad \uFFFD byte");
}

TEST(NativePath, LongPathsTakeTheFullForm) {
  wchar_t here[32768];
  const std::wstring cwd(here, GetCurrentDirectoryW(32768, here));
  const std::string long_name(300, 'x');
  struct Case {
    std::string given;
    std::wstring expect;
  } cases[] = {
      {"Corvane.sem", L"Corvane.sem"},  // short names stay as given, relative ones too
      {"NUL", L"NUL"},
      {"M\xC3\xBCller/x.wav", L"M\u00FCller/x.wav"},
      {long_name, L"\\\\?\\" + cwd + L"\\" + Widen(long_name)},
      // `\\?\` turns off the clean-up of separators and "..": done here first.
      {"sub/../" + long_name + "/./a.wav", L"\\\\?\\" + cwd + L"\\" + Widen(long_name) + L"\\a.wav"},
      {"\\\\server\\share\\" + long_name, L"\\\\?\\UNC\\server\\share\\" + Widen(long_name)},
      {"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {"\\\\.\\COM1", L"\\\\.\\COM1"},
  };
  for (const auto &c : cases) EXPECT_EQ(WindowsPath(c.given), c.expect) << c.given;
}
#endif

// A folder named in Latin-1 letters, CJK and blanks, longer than 260
// characters in all, holding both deliverables.
class ForeignFolder : public testing::Test {
 protected:
  void SetUp() override {
    const std::string segments[] = {"names",
                                    "M\xC3\xBCller J\xC3\xBCrgen",
                                    "\xE6\x97\xA5\xE6\x9C\xAC modules",
                                    std::string(60, 'a'),
                                    std::string(60, 'b'),
                                    std::string(60, 'c'),
                                    std::string(60, 'd')};
    std::error_code e;
    fs::remove_all("names", e);  // what earlier runs left
    dir = Utf8Path(fs::current_path());
    for (const auto &s : segments) {
      dir += "/" + s;
      fs::create_directory(NativePath(dir), e);
      ASSERT_FALSE(e) << dir << ": " << e.message();
    }
    ASSERT_GT(dir.size(), 260u);
    for (const char *m : {"Corvane.sem", "Ostinel.sem"}) {
      fs::remove(NativePath(In(m)), e);
      fs::copy_file(NativePath(m), NativePath(In(m)), e);
      ASSERT_FALSE(e) << m << ": " << e.message();
    }
  }
  std::string In(const std::string &name) const { return dir + "/" + name; }
  // The names the system holds (the runtime's folder listing takes no `\\?\` name).
  std::set<std::string> Names() const {
    std::set<std::string> names;
#if defined(_WIN32)
    WIN32_FIND_DATAW found;
    const HANDLE listing = FindFirstFileW((WindowsPath(dir) + L"\\*").c_str(), &found);
    for (bool more = listing != INVALID_HANDLE_VALUE; more; more = FindNextFileW(listing, &found))
      if (found.cFileName != std::wstring(L".") && found.cFileName != std::wstring(L".."))
        names.insert(Narrow(found.cFileName));
    if (listing != INVALID_HANDLE_VALUE) FindClose(listing);
#else
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
#endif
    return names;
  }
  std::string dir;
};

int Quietly(int (*command)(const RunOptions &), const RunOptions &o) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = command(o);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return status;
}

TEST_F(ForeignFolder, EveryFileKeepsItsName) {
  // 出力.wav (a CSV where the build has no WAV)
  const std::string first = In(WavSupported() ? "\xE5\x87\xBA\xE5\x8A\x9B.wav" : "\xE5\x87\xBA\xE5\x8A\x9B.csv");
  const std::string csv = In("Ausgabe J\xC3\xBCrgen.csv"), plot = In("\xE5\x9B\xB3.svg");
  const std::string script = In("\xE3\x82\xB9\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\x97\xE3\x83\x88.txt");  // スクリプト
  const std::string mid = In("\xE3\x83\xA1\xE3\x83\xAD.mid");                                         // メロ.mid
  std::ofstream(NativePath(script), std::ios::binary) << "0 set Mode=1\n0.1 press 5,45\n0.2 release\n";

  InfoOptions info;
  info.plugin = In("Corvane.sem");
  testing::internal::CaptureStdout();
  EXPECT_EQ(InfoCommand(info), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Corvane"), std::string::npos);

  RunOptions run;
  run.plugin = In("Corvane.sem");
  run.seconds = 0.1;
  run.output = first;
  EXPECT_EQ(Quietly(RunCommand, run), 0);
  run.input = run.output;
  run.output = csv;
  run.plot = plot;
  EXPECT_EQ(Quietly(RunCommand, run), 0);
  EXPECT_EQ(ReadSignal(csv, {}).samples.size(), 4410u);

  PlayOptions play;
  play.plugin = In("Ostinel.sem");
  play.script = script;
  play.midi_out = mid;
  play.quiet = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(PlayCommand(play), 0);
  play.midi_in = mid;
  play.midi_out.clear();
  EXPECT_EQ(PlayCommand(play), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Note On"), std::string::npos);

  std::set<std::string> expect = {"Corvane.sem",
                                  "Ostinel.sem",
                                  "Ausgabe J\xC3\xBCrgen.csv",
                                  "\xE5\x9B\xB3.svg",
                                  "\xE3\x82\xB9\xE3\x82\xAF\xE3\x83\xAA\xE3\x83\x97\xE3\x83\x88.txt",
                                  "\xE3\x83\xA1\xE3\x83\xAD.mid"};
  expect.insert(first.substr(dir.size() + 1));
  EXPECT_EQ(Names(), expect) << "each file under its own name, and no temporary file left";
}

TEST_F(ForeignFolder, ErrorsQuoteTheNameAsGiven) {
  InfoOptions info;
  info.plugin = In("\xE7\x84\xA1\xE3\x81\x84.sem");  // 無い.sem
  try {
    InfoCommand(info);
    ADD_FAILURE() << "a missing file loads";
  } catch (const HostError &e) {
    EXPECT_NE(std::string(e.what()).find("'" + info.plugin + "'"), std::string::npos) << e.what();
  }
}

TEST_F(ForeignFolder, ChecksRunInChildrenThere) {
  check::Selection o;
  o.plugins = {In("Corvane.sem")};
  o.include = {"library.exports", "process.grid"};
  o.cycles = 5;
#if defined(_WIN32)
  o.program = "semhost.exe";  // children are the command itself
#endif
  const auto reports = check::RunChecks(o);
  ASSERT_EQ(reports.size(), 2u);
  for (const auto &r : reports)
    EXPECT_EQ(r.result.status, check::Status::Passed) << r.check << ": " << r.result.message;
}

}  // namespace
