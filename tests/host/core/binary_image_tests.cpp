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
#include "host/core/load_time_code.h"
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

void Put(Bytes &b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 32-bit PE image with one section at RVA 0x1000 holding a TLS directory
// whose callback list (at RVA 0x1040) is `callbacks`, null-ended; no TLS
// directory at all when `with_tls` is false.
Bytes PeWithTls(std::vector<uint32_t> callbacks, bool with_tls = true) {
  Bytes b = Pe(0x14C, 0x200, 0x200);
  b.resize(0x400);
  const size_t optional = 0x98, base = 0x10000000;
  Put(b, optional, 0x10B, 2);
  Put(b, optional + 28, base, 4);
  Put(b, optional + 92, 16, 4);
  if (with_tls) Put(b, optional + 96 + 9 * 8, 0x1000, 4);
  Put(b, optional + 0xE0 + 8, 0x200, 4);  // the section's virtual size and address
  Put(b, optional + 0xE0 + 12, 0x1000, 4);
  Put(b, 0x200 + 12, callbacks.empty() ? 0 : base + 0x1040, 4);
  for (size_t k = 0; k < callbacks.size(); ++k) Put(b, 0x240 + 4 * k, callbacks[k], 4);
  return b;
}

// A 64-bit ELF image with an .init_array of `entries` and a symbol table
// naming 0x1000 frame_dummy (the C runtime's own) and 0x1100 probe_cpu.
Bytes ElfWithInitArray(std::vector<uint64_t> entries) {
  Bytes b(0x400, 0);
  std::memcpy(&b[0], "\x7F" "ELF\x02\x01\x01", 7);
  Put(b, 16, 3, 2);
  Put(b, 18, 62, 2);
  Put(b, 40, 0x200, 8);  // section headers: null, .shstrtab, .init_array, .symtab, .strtab
  Put(b, 58, 64, 2);
  Put(b, 60, 5, 2);
  Put(b, 62, 1, 2);
  const char names[] = "\0.shstrtab\0.init_array\0.symtab\0.strtab";
  std::memcpy(&b[0x100], names, sizeof names);
  for (size_t k = 0; k < entries.size(); ++k) Put(b, 0x140 + 8 * k, entries[k], 8);
  const char strings[] = "\0frame_dummy\0probe_cpu";
  std::memcpy(&b[0x160], strings, sizeof strings);
  const struct {
    uint32_t name;
    uint8_t info;
    uint64_t value;
  } symbols[] = {{0, 0, 0}, {1, 0x02, 0x1000}, {13, 0x12, 0x1100}};
  for (size_t k = 0; k < 3; ++k) {
    Put(b, 0x180 + 24 * k, symbols[k].name, 4);
    b[0x180 + 24 * k + 4] = symbols[k].info;
    Put(b, 0x180 + 24 * k + 8, symbols[k].value, 8);
  }
  const struct {
    uint32_t name, type;
    uint64_t addr, offset, size;
    uint32_t link;
  } headers[] = {{0, 0, 0, 0, 0, 0},
                 {1, 3, 0, 0x100, sizeof names, 0},
                 {11, 14, 0x3000, 0x140, 8 * entries.size(), 0},
                 {23, 2, 0, 0x180, 72, 4},
                 {31, 3, 0, 0x160, sizeof strings, 0}};
  for (size_t k = 0; k < 5; ++k) {
    const size_t h = 0x200 + 64 * k;
    Put(b, h, headers[k].name, 4);
    Put(b, h + 4, headers[k].type, 4);
    Put(b, h + 16, headers[k].addr, 8);
    Put(b, h + 24, headers[k].offset, 8);
    Put(b, h + 32, headers[k].size, 8);
    Put(b, h + 40, headers[k].link, 4);
  }
  return b;
}

TEST(LoadTimeCode, FindsTlsCallbacksAndConstructorsInEitherFormat) {
  using Names = std::vector<std::string>;
  struct Case {
    const char *what;
    Bytes image;
    Names constructors, tls_callbacks, runtimes;
  } cases[] = {
      {"PE, two TLS callbacks", PeWithTls({0x10001100, 0x10001104}), {}, {"0x10001100", "0x10001104"}, {}},
      {"PE, an empty callback list", PeWithTls({}), {}, {}, {}},
      {"PE without a TLS directory", PeWithTls({0x10001100}, false), {}, {}, {}},
      {"ELF, the runtime's entry and a constructor", ElfWithInitArray({0x1000, 0x1100}), {"probe_cpu"}, {},
       {"frame_dummy"}},
      {"ELF, the runtime's entry alone", ElfWithInitArray({0x1000}), {}, {}, {"frame_dummy"}},
      {"ELF, an unnamed constructor", ElfWithInitArray({0x1234}), {"0x1234"}, {}, {}},
  };
  for (const auto &c : cases) {
    const LoadTimeCode code = ReadLoadTimeCode(c.image.data(), c.image.size(), "x.sem");
    EXPECT_EQ(code.constructors, c.constructors) << c.what;
    EXPECT_EQ(code.tls_callbacks, c.tls_callbacks) << c.what;
    EXPECT_EQ(code.runtime_constructors, c.runtimes) << c.what;
  }
  Bytes cut = PeWithTls({0x10001100});
  cut.resize(0x220);
  EXPECT_THROW(ReadLoadTimeCode(cut.data(), cut.size(), "x.sem"), HostError);
}

}  // namespace
