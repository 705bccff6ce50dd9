// Loading a plug-in and reading its description: the exports as the host
// calls them, and the files that are no plug-in, each one clear error.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/host_error.h"
#include "host/core/plugin.h"

using namespace semhost;

namespace {

const char *const kCorvane = "Corvane.sem";

// Splits on each newline and keeps empty pieces, so a blank line in an about text holds its index:
// "a\n\nb" gives "a", "", "b". Empty text gives one empty line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound is inclusive so that text ending in a newline yields a final empty line: for "a\n"
  // the second pass starts at 2, the size, and pushes "". The pass that reaches the end sets start
  // to size + 1, which stops the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Loading, CorvaneDescribesItself) {
  const Plugin p(kCorvane);
  const PluginDescription &d = p.Description();
  EXPECT_EQ(d.name, "Corvane");
  EXPECT_EQ(d.id, "Corvane");
  // False goes with the export test below, where the flags field keeps whatever the host put
  // there.
  EXPECT_FALSE(d.flags_written);
  EXPECT_EQ(d.interface_revision, 2230);
  const auto lines = Lines(d.about);
  // Fatal on a mismatch, because the checks below index up to 9.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Corvane - v1.0.1");
  for (int blank : {2, 4, 6, 8}) EXPECT_EQ(lines[blank], "") << blank;
  EXPECT_EQ(lines[7], "Converts Volts to Hertz.");
  EXPECT_EQ(lines[9], "Set the Parameter 'Voltage for A4' to whatever voltage you want to represent A3 (440 hertz).");
}

TEST(Loading, ExportsAnswerOnlyIndexZeroAndKindOne) {
  const Plugin p(kCorvane);
  ModuleDescription d;
  // A non-zero fill makes any field the export leaves alone recognisable afterwards.
  std::memset(&d, 0x11, sizeof d);
  const ModuleDescription before = d;
  EXPECT_EQ(p.GetModulePropertiesExport()(1, &d), 0);
  EXPECT_EQ(d.interface_revision, 2230) << "written before the index is looked at";
  // Puts back the one field the refused call wrote, so the byte comparison covers everything else
  // in the struct.
  d.interface_revision = before.interface_revision;
  EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
  EXPECT_EQ(p.GetModulePropertiesExport()(0, &d), 1);
  EXPECT_EQ(d.flags, before.flags) << "Corvane leaves the flags as the host filled them";
  EXPECT_EQ(d.reserved, before.reserved);

  struct Case {
    int index, kind;
  } refused[] = {{0, 2}, {0, 0}, {0, 3}, {1, 1}, {-1, 1}};
  for (const auto &c : refused)
    EXPECT_EQ(p.MakeModuleExport()(c.index, c.kind, nullptr, 0), nullptr) << c.index << "/" << c.kind;

  // Two live instances with different host handles show that each call makes its own record and
  // object.
  auto *a = static_cast<ModuleRecord *>(p.MakeModuleExport()(0, 1, nullptr, 5));
  auto *b = static_cast<ModuleRecord *>(p.MakeModuleExport()(0, 1, nullptr, 6));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->object, b->object);
  uint32_t first_word;
  std::memcpy(&first_word, a, 4);
  EXPECT_EQ(first_word, 0x5345504Cu);
  EXPECT_EQ(a->host_handle, 5);
  // Each record is closed through its own dispatcher, and neither is read after that.
  EXPECT_EQ(a->dispatcher(a, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  EXPECT_EQ(b->dispatcher(b, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST(Loading, BadFilesGiveClearErrors) {
  {
    // The inner scope closes the stream, so the text is on disk before the loop tries to load it.
    std::ofstream text("fixtures/not_a_library.sem");
    text << "this is text, not a library\n";
  }
  struct Case {
    const char *path;
    const char *message;
  } cases[] = {
      {"fixtures/missing.sem", "cannot open 'fixtures/missing.sem'"},
      {"fixtures/not_a_library.sem", "is not a plug-in library"},
      {"fixtures/fixture_no_exports.sem", "does not export getModuleProperties"},
      {"fixtures/fixture_silent.sem", "does not describe a module at index 0"},
  };
  for (const auto &c : cases) {
    try {
      Plugin p(c.path);
      // Records the failure without leaving the loop, so the remaining files are still tried.
      ADD_FAILURE() << c.path << " loaded";
    } catch (const HostError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
    }
  }
}

TEST(Ostinel, DescribesItselfAndItsPins) {
  const Plugin p("Ostinel.sem");
  const PluginDescription &d = p.Description();
  EXPECT_EQ(d.name, "Ostinel");
  EXPECT_EQ(d.id, "Ostinel");
  EXPECT_TRUE(d.flags_written);
  EXPECT_EQ(d.flags, 0x180);
  EXPECT_EQ(d.interface_revision, 2230);
  const auto lines = Lines(d.about);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "Tarvik");
  EXPECT_EQ(lines[13], "transpose - trnasposes all incoming midi data at the output.");
  EXPECT_EQ(lines[18], "");
  // The pins are read from an instance, here one made with the default configuration.
  const AudioInstance a(p, HostConfig{});
  EXPECT_EQ(a.Pins().size(), 33u);
  EXPECT_EQ(a.AudioPinCount(), 4);
  EXPECT_EQ(a.Pins()[32].name, "1 - B");
  EXPECT_EQ(a.Pins()[4].audio_number, -1);
}

}  // namespace
