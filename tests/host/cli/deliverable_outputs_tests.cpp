// The outputs that define the two modules, as semhost makes them, are the
// same bytes in every build (64- and 32-bit, Linux and Windows): Corvane's
// conversion table and the built-in sweep, Ostinel's embedded demo and MIDI
// In played through in mode 2. Each is compared by its FNV-1a digest; the
// digests below are the native build's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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
  // Corvane's conversion table: 0.5 is A4, 12.8 the first infinity.
  WriteFile("outputs_table_in.csv", "input\n0.5\n0.6\n0.4\n0\n1\n-0.5\n0.55\n12.75\n12.8\n");
  RunOptions table;
  table.plugin = "Corvane.sem";
  table.input = "outputs_table_in.csv";
  table.output = "outputs_table.csv";
  table.sample_rate = 44100.0f;
  Printed([&] { return RunCommand(table); });

  RunOptions sweep;
  sweep.plugin = "Corvane.sem";
  sweep.output = "outputs_sweep.csv";
  Printed([&] { return RunCommand(sweep); });

  PlayOptions demo;
  demo.plugin = "Ostinel.sem";
  const std::string demo_text = Printed([&] { return PlayCommand(demo); });

  // MIDI In through Ostinel in mode 2, as script lines (every build reads those).
  WriteFile("outputs_mode2.txt",
            "0.00 midi 0x00643C90\n0.10 midi 0x00003C90\n0.20 midi 0x00407F91\n0.25 midi 0x00207FA1\n"
            "0.30 midi 0x000005C0\n0.35 midi 0x004000E0\n0.40 midi 0x007F01B0\n0.45 midi 0x000000F8\n"
            "0.50 midi 0x00007F81\n");
  PlayOptions mode2;
  mode2.plugin = "Ostinel.sem";
  mode2.script = "outputs_mode2.txt";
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
      {"MIDI In in mode 2", mode2_text, "9e3d95da9cd3de25"},
  };
  for (const auto &o : outputs) {
    EXPECT_NE(o.bytes.find('\n'), std::string::npos) << o.name;
    EXPECT_EQ(o.bytes.find('\r'), std::string::npos) << o.name << ": LF line ends only";
    EXPECT_EQ(Digest(o.bytes), o.digest) << o.name;
    std::printf("digest  %-18s %s\n", o.name, Digest(o.bytes).c_str());
  }
}

}  // namespace
