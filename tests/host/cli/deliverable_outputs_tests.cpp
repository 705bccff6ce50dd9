// The outputs that define the two modules, as semhost makes them, are the
// same bytes in every build (64- and 32-bit, Linux and Windows): Corvane's
// conversion table and the built-in sweep, Ostinel's embedded demo and a MIDI
// file played through in mode 2. Each is compared by its FNV-1a digest; the
// digests below are the native build's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/cli/commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

using namespace semhost;

namespace {

std::string Digest(const std::string &bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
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
    const unsigned char midi[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
        'M', 'T', 'r', 'k', 0, 0, 0, 35,
        0x00, 0x90, 0x3C, 0x64,  0x60, 0x90, 0x3C, 0x00,  0x60, 0x91, 0x7F, 0x40,  0x30, 0xA1, 0x7F, 0x20,
        0x30, 0xC0, 0x05,        0x30, 0xE0, 0x00, 0x40,  0x30, 0xB0, 0x01, 0x7F,
        0x60, 0x81, 0x7F, 0x00,  0x00, 0xFF, 0x2F, 0x00};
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
      const char *digest;
    } outputs[] = {
        {"conversion table", FileBytes("outputs_table.csv"), "038d45cbbe340a61"},
        {"built-in sweep", FileBytes("outputs_sweep.csv"), "580a4590a5201bfc"},
        {"keyboard demo", demo_text, "944cc3dca813fee0"},
        {"MIDI file in mode 2", mode2_text, "32fbbf1eefa820de"},
    };
    for (const auto &o : outputs) {
      EXPECT_NE(o.bytes.find('\n'), std::string::npos) << o.name;
      EXPECT_EQ(o.bytes.find('\r'), std::string::npos) << o.name << ": LF line ends only";
      EXPECT_EQ(Digest(o.bytes), o.digest) << o.name;
      std::printf("digest  %-19s %-6s %s\n", o.name, CallFormName(form), Digest(o.bytes).c_str());
    }
  }
}

}  // namespace
