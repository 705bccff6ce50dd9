// The outputs that define the two modules, as semhost makes them, are the
// same bytes in every build (64- and 32-bit, Linux and Windows): Corvane's
// conversion table and the built-in sweep, Ostinel's embedded demo and a MIDI
// file played through in mode 2. Each is compared with its golden file
// (golden/, copied into the build folder), which a changed output can be
// diffed against; the sweep, too long to keep, by its FNV-1a digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "tests/support/fnv1a.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

using namespace semhost;

namespace {

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Where two texts first differ, by line, for the failure message.
std::string FirstDifference(const std::string &want, const std::string &got) {
  size_t at = 0, line = 1;
  while (at < want.size() && at < got.size() && want[at] == got[at]) {
    if (want[at] == '\n') ++line;
    ++at;
  }
  const auto line_at = [&](const std::string &s) {
    const size_t start = s.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = (start == std::string::npos || at == 0) ? 0 : start + 1;
    return s.substr(from, s.find('\n', from) - from);
  };
  return "line " + std::to_string(line) + ":\n  golden: " + line_at(want) + "\n  this:   " + line_at(got);
}

// What a command prints, byte for byte.
template <class F>
std::string Printed(F command) {
#if defined(_WIN32)
  std::fflush(stdout);
  const int mode = _setmode(_fileno(stdout), _O_BINARY);
#endif
  testing::internal::CaptureStdout();
  EXPECT_EQ(command(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
#if defined(_WIN32)
  _setmode(_fileno(stdout), mode);
#endif
  return out;
}

TEST(DeliverableOutputs, SameBytesInEveryBuild) {
  // 32-bit builds call the process function and event entry both ways a
  // host may: with the object on the stack, and as a member function.
  std::vector<CallForm> forms = {CallForm::Stack};
  if (HasMemberForm()) forms.push_back(CallForm::Member);
  for (const CallForm form : forms) {
    SCOPED_TRACE(CallFormName(form));
    // Corvane's conversion table: 0.5 is A4, 12.8 the first infinity.
    WriteFile("outputs_table_in.csv", "input\n0.5\n0.6\n0.4\n0\n1\n-0.5\n0.55\n12.75\n12.8\n");
    RunOptions table;
    table.plugin = "Corvane.sem";
    table.input = "outputs_table_in.csv";
    table.output = "outputs_table.csv";
    table.sample_rate = 44100.0f;
    table.call_form = form;
    Printed([&] { return RunCommand(table); });

    RunOptions sweep;
    sweep.plugin = "Corvane.sem";
    sweep.output = "outputs_sweep.csv";
    sweep.call_form = form;
    Printed([&] { return RunCommand(sweep); });

    PlayOptions demo;
    demo.plugin = "Ostinel.sem";
    demo.call_form = form;
    const std::string demo_text = Printed([&] { return PlayCommand(demo); });

    // A MIDI file through Ostinel in mode 2: format 0, 480 ticks a quarter at
    // 120 bpm (960 a second); notes, aftertouch, a program change, pitch bend,
    // the mod wheel and a note off on channel 2.
    const unsigned char midi[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,
                                  0x01, 0xE0, 'M',  'T',  'r',  'k',  0,    0,    0,    35,   0x00, 0x90,
                                  0x3C, 0x64, 0x60, 0x90, 0x3C, 0x00, 0x60, 0x91, 0x7F, 0x40, 0x30, 0xA1,
                                  0x7F, 0x20, 0x30, 0xC0, 0x05, 0x30, 0xE0, 0x00, 0x40, 0x30, 0xB0, 0x01,
                                  0x7F, 0x60, 0x81, 0x7F, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    WriteFile("outputs_mode2.mid", std::string(reinterpret_cast<const char *>(midi), sizeof midi));
    PlayOptions mode2;
    mode2.plugin = "Ostinel.sem";
    mode2.midi_in = "outputs_mode2.mid";
    mode2.call_form = form;
    mode2.settings = {ParsePinSetting("Mode=2"), ParsePinSetting("Transpose=-12"), ParsePinSetting("Octave=5")};
    const std::string mode2_text = Printed([&] { return PlayCommand(mode2); });

    struct Output {
      const char *name;
      std::string bytes;
      const char *golden;  // a file in golden/, or null to compare the digest
      uint64_t digest;
    } outputs[] = {
        {"conversion table", FileBytes("outputs_table.csv"), "conversion_table.csv", 0},
        {"built-in sweep", FileBytes("outputs_sweep.csv"), nullptr, 0x580a4590a5201bfcull},
        {"keyboard demo", demo_text, "keyboard_demo.txt", 0},
        {"MIDI file in mode 2", mode2_text, "keyboard_mode2.txt", 0},
    };
    for (const auto &o : outputs) {
      EXPECT_NE(o.bytes.find('\n'), std::string::npos) << o.name;
      EXPECT_EQ(o.bytes.find('\r'), std::string::npos) << o.name << ": LF line ends only";
      if (!o.golden) {
        EXPECT_EQ(Fnv1a(o.bytes), o.digest) << o.name << ": digest " << std::hex << Fnv1a(o.bytes);
        continue;
      }
      const std::string golden = FileBytes(std::string("golden/") + o.golden);
      ASSERT_FALSE(golden.empty()) << "golden/" << o.golden << " is missing from the build folder";
      if (o.bytes != golden) {
        const std::string mine = std::string("outputs_") + CallFormName(form) + "_" + o.golden;
        WriteFile(mine, o.bytes);
        ADD_FAILURE() << o.name << " differs from golden/" << o.golden << " at " << FirstDifference(golden, o.bytes)
                      << "\nthis build's is " << mine << " in the build folder: diff -u golden/" << o.golden << " "
                      << mine;
      }
    }
  }
}

}  // namespace
