// A plug-in file is checked before the system loader sees it: cut short,
// foreign or not a library at all, it is one clear error, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/binary_image.h"
#include "host/core/host_error.h"
#include "host/core/plugin.h"

using namespace semhost;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ErrorOf(const Bytes &b) {
  try {
    CheckLoadableImage(b.data(), b.size(), "x.sem");
  } catch (const HostError &e) {
    return e.what();
  }
  return "";
}

// A PE image's first bytes: MZ, the PE offset, the file header of `machine`
// with one section whose raw data lies at `raw` for `raw_size` bytes.
Bytes Pe(uint16_t machine, uint32_t raw, uint32_t raw_size) {
  Bytes b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  b[0x84] = machine & 0xFF;
  b[0x85] = machine >> 8;
  b[0x86] = 1;     // one section
  b[0x94] = 0xE0;  // optional header size
  uint8_t *section = &b[0x80 + 24 + 0xE0];
  std::memcpy(section + 16, &raw_size, 4);
  std::memcpy(section + 20, &raw, 4);
  return b;
}

TEST(BinaryImage, OnlyWholeImagesForThisMachineReachTheLoader) {
  const Bytes whole = ReadFile("Ostinel.sem");
  ASSERT_GT(whole.size(), 4096u);
  EXPECT_EQ(ErrorOf(whole), "");
  const auto cut = [&](size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<long>(n)); };
  Bytes other_machine = whole, other_class = whole;
  if (whole[0] == 'M') {  // PE: the machine field after the signature
    const size_t machine = whole[0x3C] | whole[0x3D] << 8;
    other_machine[machine + 4] = 0xC4;  // ARM
    other_machine[machine + 5] = 0x01;
    const bool wide = whole[machine + 4] == 0x64;
    other_class[machine + 4] = wide ? 0x4C : 0x64;  // the other x86
    other_class[machine + 5] = wide ? 0x01 : 0x86;
  } else {
    other_machine[18] = 40;  // ARM
    other_class[4] = other_class[4] == 1 ? 2 : 1;
  }
  struct Case {
    const char *what;
    Bytes bytes;
    const char *error;
  } cases[] = {
      {"empty", {}, "is empty"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "neither an ELF nor a PE image"},
      {"the ELF magic alone", cut(4), "is cut short"},
      {"the header alone", cut(64), "is cut short"},
      {"cut inside its code", cut(20000), "is cut short"},
      {"another machine", other_machine, "is built for another CPU"},
      {"the other word size", other_class, "this semhost is"},
#if defined(_WIN32)
      {"a PE image cut short", Pe(sizeof(void *) == 8 ? 0x8664 : 0x14C, 0x400, 0x1000), "is cut short"},
#else
      {"a Windows DLL", Pe(0x14C, 0x200, 0), "is a Windows DLL (32-bit x86), which this Linux build"},
#endif
      {"MZ without PE", [] { Bytes b = Pe(0x14C, 0, 0); b[0x80] = 'X'; return b; }(), "without a PE image"},
  };
  for (const auto &c : cases) EXPECT_NE(ErrorOf(c.bytes).find(c.error), std::string::npos) << c.what << ": " << ErrorOf(c.bytes);

  // Through the loader's front door: a refusal, and the process goes on.
  {
    std::ofstream("cut_short.sem", std::ios::binary).write(reinterpret_cast<const char *>(whole.data()), 20000);
  }
  EXPECT_THROW(Plugin("cut_short.sem"), HostError);
}

}  // namespace
