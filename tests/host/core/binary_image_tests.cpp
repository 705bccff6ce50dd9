// A plug-in file is checked before the system loader sees it: cut short,
// foreign or not a library at all, it is one clear error, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/core/binary_image.h"
#include "host/core/host_error.h"
#include "host/core/load_time_code.h"
#include "host/core/image_layout.h"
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
    {"MZ without PE",
     [] {
       Bytes b = Pe(0x14C, 0, 0);
       b[0x80] = 'X';
       return b;
     }(),
     "without a PE image"},
  };
  for (const auto &c : cases)
    EXPECT_NE(ErrorOf(c.bytes).find(c.error), std::string::npos) << c.what << ": " << ErrorOf(c.bytes);

  // Through the loader's front door: a refusal, and the process goes on.
  { std::ofstream("cut_short.sem", std::ios::binary).write(reinterpret_cast<const char *>(whole.data()), 20000); }
  EXPECT_THROW(Plugin("cut_short.sem"), HostError);
}

void PutValue(Bytes &b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 32-bit PE image with one section at RVA 0x1000 holding a TLS directory
// whose callback list (at RVA 0x1040) is `callbacks`, null-ended; no TLS
// directory at all when `with_tls` is false.
Bytes PeWithTls(std::vector<uint32_t> callbacks, bool with_tls = true) {
  Bytes b = Pe(0x14C, 0x200, 0x200);
  b.resize(0x400);
  const size_t optional = 0x98, base = 0x10000000;
  PutValue(b, optional, 0x10B, 2);
  PutValue(b, optional + 28, base, 4);
  PutValue(b, optional + 92, 16, 4);
  if (with_tls) PutValue(b, optional + 96 + 9 * 8, 0x1000, 4);
  PutValue(b, optional + 0xE0 + 8, 0x200, 4);  // the section's virtual size and address
  PutValue(b, optional + 0xE0 + 12, 0x1000, 4);
  PutValue(b, 0x200 + 12, callbacks.empty() ? 0 : base + 0x1040, 4);
  for (size_t k = 0; k < callbacks.size(); ++k) PutValue(b, 0x240 + 4 * k, callbacks[k], 4);
  return b;
}

// A 64-bit x86-64 ELF shared object of `size` bytes: its file header, with
// `count` section headers at `table` and their names in section 1.
Bytes ElfFile(size_t size, size_t table, uint16_t count) {
  Bytes b(size, 0);
  std::memcpy(&b[0],
              "\x7F"
              "ELF\x02\x01\x01",
              7);
  PutValue(b, 16, 3, 2);
  PutValue(b, 18, 62, 2);
  PutValue(b, 40, table, 8);
  PutValue(b, 58, 64, 2);
  PutValue(b, 60, count, 2);
  PutValue(b, 62, 1, 2);
  return b;
}

struct ElfSection {
  uint32_t name, type;
  uint64_t addr, offset, size;
  uint32_t link;
};

void PutElfSections(Bytes &b, size_t table, const std::vector<ElfSection> &sections) {
  for (size_t k = 0; k < sections.size(); ++k) {
    const size_t h = table + 64 * k;
    PutValue(b, h, sections[k].name, 4);
    PutValue(b, h + 4, sections[k].type, 4);
    PutValue(b, h + 16, sections[k].addr, 8);
    PutValue(b, h + 24, sections[k].offset, 8);
    PutValue(b, h + 32, sections[k].size, 8);
    PutValue(b, h + 40, sections[k].link, 4);
  }
}

// A 64-bit ELF image with an .init_array of `entries` and a symbol table
// naming 0x1000 frame_dummy (the C runtime's own) and 0x1100 probe_cpu.
Bytes ElfWithInitArray(std::vector<uint64_t> entries) {
  Bytes b = ElfFile(0x400, 0x200, 5);  // sections: null, .shstrtab, .init_array, .symtab, .strtab
  const char names[] = "\0.shstrtab\0.init_array\0.symtab\0.strtab";
  std::memcpy(&b[0x100], names, sizeof names);
  for (size_t k = 0; k < entries.size(); ++k) PutValue(b, 0x140 + 8 * k, entries[k], 8);
  const char strings[] = "\0frame_dummy\0probe_cpu";
  std::memcpy(&b[0x160], strings, sizeof strings);
  const struct {
    uint32_t name;
    uint8_t info;
    uint64_t value;
  } symbols[] = {{0, 0, 0}, {1, 0x02, 0x1000}, {13, 0x12, 0x1100}};
  for (size_t k = 0; k < 3; ++k) {
    PutValue(b, 0x180 + 24 * k, symbols[k].name, 4);
    b[0x180 + 24 * k + 4] = symbols[k].info;
    PutValue(b, 0x180 + 24 * k + 8, symbols[k].value, 8);
  }
  PutElfSections(b, 0x200,
                 {{0, 0, 0, 0, 0, 0},
                  {1, 3, 0, 0x100, sizeof names, 0},
                  {11, 14, 0x3000, 0x140, 8 * entries.size(), 0},
                  {23, 2, 0, 0x180, 72, 4},
                  {31, 3, 0, 0x160, sizeof strings, 0}});
  return b;
}

// A stripped 64-bit ELF image (no symbol table) whose .text at 0x1000 is laid
// out as crtbegin lays out its code: register_tm_clones at 0x1030,
// __do_global_dtors_aux at 0x1070 and frame_dummy (endbr64, then a jmp back
// to register_tm_clones) at 0x10b0; then tail calls of other shapes: 0x10c0
// frame_dummy without endbr, 0x10d0 a jmp forward to a module's function at
// 0x1200, 0x10e0 a jmp back that stays after the finalizer, 0x1300 a jmp back
// from too far away. `init` and `fini` are its .init_array and .fini_array.
Bytes StrippedElf(std::vector<uint64_t> init, std::vector<uint64_t> fini) {
  Bytes b = ElfFile(0xA80, 0x900, 5);  // sections: null, .shstrtab, .text, .init_array, .fini_array
  const char names[] = "\0.shstrtab\0.text\0.init_array\0.fini_array";
  std::memcpy(&b[0x100], names, sizeof names);
  const auto code = [&](uint64_t at, bool endbr, uint64_t to) {
    size_t o = 0x400 + (at - 0x1000);
    if (endbr) {
      PutValue(b, o, 0xFA1E0FF3, 4);
      o += 4;
    }
    b[o] = 0xE9;
    PutValue(b, o + 1, static_cast<uint32_t>(to - (0x1000 + (o - 0x400) + 5)), 4);
  };
  for (uint64_t ret : {0x1030, 0x1070, 0x1200}) b[0x400 + (ret - 0x1000)] = 0xC3;
  code(0x10b0, true, 0x1030);
  code(0x10c0, false, 0x1030);
  code(0x10d0, true, 0x1200);
  code(0x10e0, true, 0x1080);
  code(0x1300, true, 0x1030);
  for (size_t k = 0; k < init.size(); ++k) PutValue(b, 0x800 + 8 * k, init[k], 8);
  for (size_t k = 0; k < fini.size(); ++k) PutValue(b, 0x880 + 8 * k, fini[k], 8);
  PutElfSections(b, 0x900,
                 {{0, 0, 0, 0, 0, 0},
                  {1, 3, 0, 0x100, sizeof names, 0},
                  {11, 1, 0x1000, 0x400, 0x400, 0},
                  {17, 14, 0x3000, 0x800, 8 * init.size(), 0},
                  {29, 15, 0x3100, 0x880, 8 * fini.size(), 0}});
  return b;
}

// Without symbols, crtbegin's frame_dummy is known by its code and place;
// anything else on the list stays the module's, by its address.
TEST(LoadTimeCode, TellsTheRuntimesEntryInAStrippedElfImage) {
  using Names = std::vector<std::string>;
  struct Case {
    const char *what;
    std::vector<uint64_t> init, fini;
    Names constructors, runtimes;
  } cases[] = {
      {"frame_dummy alone", {0x10b0}, {0x1070}, {}, {"frame_dummy"}},
      {"frame_dummy without endbr", {0x10c0}, {0x1070}, {}, {"frame_dummy"}},
      {"frame_dummy and a constructor", {0x10b0, 0x1200}, {0x1070}, {"0x1200"}, {"frame_dummy"}},
      {"the same shape with no finalizer", {0x10b0}, {}, {"0x10b0"}, {}},
      {"a finalizer elsewhere", {0x10b0}, {0x1200}, {"0x10b0"}, {}},
      {"a tail call forward", {0x10d0}, {0x1070}, {"0x10d0"}, {}},
      {"a tail call back that stays after the finalizer", {0x10e0}, {0x1070}, {"0x10e0"}, {}},
      {"a tail call back from too far", {0x1300}, {0x1070}, {"0x1300"}, {}},
      {"an entry outside the image", {0x9000}, {0x1070}, {"0x9000"}, {}},
      {"an entry at the end of the code", {0x13fc}, {0x1070}, {"0x13fc"}, {}},
  };
  for (const auto &c : cases) {
    const Bytes image = StrippedElf(c.init, c.fini);
    const LoadTimeCode code = ReadLoadTimeCode(image.data(), image.size(), "x.sem");
    EXPECT_EQ(code.constructors, c.constructors) << c.what;
    EXPECT_EQ(code.runtime_constructors, c.runtimes) << c.what;
  }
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
      {"ELF, the runtime's entry and a constructor",
       ElfWithInitArray({0x1000, 0x1100}),
       {"probe_cpu"},
       {},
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

// Little-endian fields of a copy, for the cases below.
uint64_t Get(const Bytes &b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
void Put(Bytes &b, size_t at, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where an ELF image keeps what the loader reads.
struct ElfView {
  const Bytes &b;
  bool wide = b[4] == 2;
  int word = wide ? 8 : 4;
  size_t Ph(int i) const { return Get(b, wide ? 32 : 28, word) + static_cast<size_t>(i) * (wide ? 56 : 32); }
  size_t PhCount() const { return Get(b, wide ? 56 : 44, 2); }
  uint32_t Type(int i) const { return static_cast<uint32_t>(Get(b, Ph(i), 4)); }
  size_t Offset(int i) const { return Ph(i) + (wide ? 8 : 4); }
  size_t Vaddr(int i) const { return Ph(i) + (wide ? 16 : 8); }
  size_t Filesz(int i) const { return Ph(i) + (wide ? 32 : 16); }
  size_t Memsz(int i) const { return Ph(i) + (wide ? 40 : 20); }
  int Find(uint32_t type, int nth = 0) const {
    for (size_t i = 0; i < PhCount(); ++i)
      if (Type(static_cast<int>(i)) == type && nth-- == 0) return static_cast<int>(i);
    return -1;
  }
  // The file offset of a dynamic entry's value (the dynamic section is loaded
  // from where its offset says, in the files the linker writes).
  size_t DynamicValue(uint64_t tag) const {
    const int d = Find(2);
    for (size_t p = Get(b, Offset(d), word); Get(b, p, word) != 0; p += 2 * word)
      if (Get(b, p, word) == tag) return p + word;
    return 0;
  }
  // The file offset of an address in the first segment that loads it.
  size_t FileOf(uint64_t addr) const {
    for (int i = 0, n = 0; (i = Find(1, n)) >= 0; ++n)
      if (addr >= Get(b, Vaddr(i), word) && addr < Get(b, Vaddr(i), word) + Get(b, Filesz(i), word))
        return Get(b, Offset(i), word) + (addr - Get(b, Vaddr(i), word));
    return 0;
  }
};

// What the loader would map or relocate wrongly is refused before it sees it.
TEST(BinaryImage, ElfImagesTheLoaderWouldMapWronglyAreRefused) {
  const Bytes whole = ReadFile("Ostinel.sem");
  if (whole.size() < 4 || whole[0] != 0x7F) GTEST_SKIP() << "not an ELF build";
  const ElfView v{whole};
  const int load = v.Find(1), load2 = v.Find(1, 1), dynamic = v.Find(2), stack = v.Find(0x6474E551);
  ASSERT_GE(load2, 0);
  const int w = v.word;
  const uint64_t relocations = v.DynamicValue(7) ? 7 : 17;  // DT_RELA, else DT_REL
  ASSERT_NE(v.DynamicValue(relocations), 0u);
  struct Case {
    const char *what;
    std::function<void(Bytes &)> mutate;
    const char *error;
  } cases[] = {
      {"a segment 4 GiB in memory", [&](Bytes &b) { Put(b, v.Memsz(load), w, 0xFFFFFFFF); },
       "asks for more than 1024 MiB"},
      {"more in the file than in memory", [&](Bytes &b) { Put(b, v.Memsz(load), w, Get(b, v.Filesz(load), w) - 1); },
       "larger in the file than in memory"},
      {"segments that overlap",
       [&](Bytes &b) { Put(b, v.Memsz(load), w, Get(b, v.Vaddr(load2), w) - Get(b, v.Vaddr(load), w) + 0x2000); },
       "overlaps the one before it"},
      {"address and offset apart in the page",
       [&](Bytes &b) { Put(b, v.Vaddr(load), w, Get(b, v.Vaddr(load), w) + 8); }, "same place in a page"},
      {"the dynamic section unended",
       [&](Bytes &b) {
         Put(b, v.Filesz(dynamic), w, 2 * w);
         Put(b, v.Memsz(dynamic), w, 2 * w);
       },
       "has no end"},
      {"the string table outside", [&](Bytes &b) { Put(b, v.DynamicValue(5), w, 0x3FFFFFF0); },
       "string table lies outside"},
      {"the string table's size absurd", [&](Bytes &b) { Put(b, v.DynamicValue(10), w, 0x7FFFFFFF); },
       "string table is larger than the image"},
      {"a relocation outside the image",
       [&](Bytes &b) { Put(b, v.FileOf(Get(b, v.DynamicValue(relocations), w)), w, 0x3FFFFFF0); },
       "writes outside the image"},
      {"a relocation's symbol past the table",
       [&](Bytes &b) {
         const size_t info = v.FileOf(Get(b, v.DynamicValue(relocations), w)) + w;
         Put(b, info, w,
             v.wide ? (Get(b, info, w) & 0xFFFFFFFF) | 0xFFFFFull << 32 : (Get(b, info, w) & 0xFF) | 0xFFFFF00);
       },
       "names a symbol past the symbol table"},
      {"versions without the symbols' table of them",
       [&](Bytes &b) { Put(b, v.DynamicValue(0x6FFFFFF0) - w, w, 0x70000010); }, "versions without the table"},
      {"a program", [&](Bytes &b) { Put(b, 16, 2, 2); }, "is a program, not a plug-in library"},
      {"a program with an interpreter and no entry points",
       [&](Bytes &b) {
         Put(b, v.Ph(stack), 4, 3);
         const std::string name("makeModule\0", 11);
         std::search(b.begin(), b.end(), name.begin(), name.end())[4] = 'X';
       },
       "is a program, not a plug-in library"},
      {"its section table cut", [&](Bytes &b) { Put(b, v.wide ? 40 : 32, w, b.size() - 16); },
       "section table lies past the end of the file"},
      {"no entry point",
       [&](Bytes &b) {
         const std::string name("makeModule\0", 11);
         const auto at = std::search(b.begin(), b.end(), name.begin(), name.end());
         at[4] = 'X';
       },
       "is not a module: it does not export makeModule"},
  };
  for (const auto &c : cases) {
    if (std::string(c.what).find("interpreter") != std::string::npos && stack < 0) continue;
    Bytes b = whole;
    c.mutate(b);
    EXPECT_NE(ErrorOf(b).find(c.error), std::string::npos) << c.what << ": " << ErrorOf(b);
  }
}

// A small DLL as a linker lays one out: headers, one code section holding the
// export table (getModuleProperties and makeModule), base relocations,
// thread-local data with one callback and a resource tree of the loader's
// three levels (type, name, language) leading to one resource. Fields are at
// fixed places for the cases.
struct Dll {
  static constexpr size_t kPe = 0x80, kOpt = kPe + 24;
  bool wide;
  Bytes b = Bytes(0x600, 0);
  size_t Dirs() const { return kOpt + (wide ? 112 : 96); }
  size_t Section() const { return kOpt + (wide ? 0xF0 : 0xE0); }
  // The file offset of an address in the section (at 0x1000, raw at 0x200).
  static size_t At(uint32_t rva) { return rva - 0x1000 + 0x200; }

  explicit Dll(bool wide_image) : wide(wide_image) {
    const uint64_t base = 0x10000000;
    b[0] = 'M', b[1] = 'Z';
    Put(b, 0x3C, 4, kPe);
    std::memcpy(&b[kPe], "PE\0\0", 4);
    Put(b, kPe + 4, 2, wide ? 0x8664 : 0x14C);
    Put(b, kPe + 6, 2, 1);
    Put(b, kPe + 20, 2, wide ? 0xF0 : 0xE0);
    Put(b, kPe + 22, 2, 0x2102);  // DLL
    Put(b, kOpt, 2, wide ? 0x20B : 0x10B);
    Put(b, kOpt + 16, 4, 0x1000);  // entry point
    Put(b, kOpt + (wide ? 24 : 28), wide ? 8 : 4, base);
    Put(b, kOpt + 32, 4, 0x1000);  // section alignment
    Put(b, kOpt + 36, 4, 0x200);   // file alignment
    Put(b, kOpt + 56, 4, 0x2000);  // size of image
    Put(b, kOpt + 60, 4, 0x200);   // size of headers
    Put(b, Dirs() - 4, 4, 16);
    const auto dir = [&](int i, uint32_t rva, uint32_t size) {
      Put(b, Dirs() + 8 * i, 4, rva), Put(b, Dirs() + 8 * i + 4, 4, size);
    };
    std::memcpy(&b[Section()], ".text", 5);
    Put(b, Section() + 8, 4, 0x400);
    Put(b, Section() + 12, 4, 0x1000);
    Put(b, Section() + 16, 4, 0x400);
    Put(b, Section() + 20, 4, 0x200);
    Put(b, Section() + 36, 4, 0x60000020);  // code, execute, read
    dir(0, 0x1100, 0xB0);                   // exports
    Put(b, At(0x1100) + 20, 4, 2), Put(b, At(0x1100) + 24, 4, 2);
    Put(b, At(0x1100) + 28, 4, 0x1140), Put(b, At(0x1100) + 32, 4, 0x1150), Put(b, At(0x1100) + 36, 4, 0x1160);
    Put(b, At(0x1140), 4, 0x1000), Put(b, At(0x1144), 4, 0x1010);
    Put(b, At(0x1150), 4, 0x1170), Put(b, At(0x1154), 4, 0x1190);
    Put(b, At(0x1160), 2, 0), Put(b, At(0x1162), 2, 1);
    std::memcpy(&b[At(0x1170)], "getModuleProperties", 19);
    std::memcpy(&b[At(0x1190)], "makeModule", 10);
    dir(5, 0x11C0, 12);  // one relocation block
    Put(b, At(0x11C0), 4, 0x1000), Put(b, At(0x11C4), 4, 12), Put(b, At(0x11C8), 2, (wide ? 10 : 3) << 12 | 0x200);
    dir(9, 0x1200, wide ? 40 : 24);  // thread-local data, its callbacks at 0x1280
    const int word = wide ? 8 : 4;
    Put(b, At(0x1200), word, base + 0x1300), Put(b, At(0x1200) + word, word, base + 0x1310);
    Put(b, At(0x1200) + 2 * word, word, base + 0x1320), Put(b, At(0x1200) + 3 * word, word, base + 0x1280);
    Put(b, At(0x1280), word, base + 0x1020);
    dir(2, kResources, 0x58);  // each level's directory: its header, then its one entry
    for (uint32_t level : {0u, 24u, 48u}) {
      Put(b, At(kResources + level) + 14, 2, 1);
      Put(b, At(kResources + level) + 16, 4, level == 0 ? 16 : level == 24 ? 1 : 0x409);
      Put(b, At(kResources + level) + 20, 4, level == 48 ? 72 : 0x80000000u | (level + 24));
    }
    Put(b, At(kResources + 72), 4, 0x1000), Put(b, At(kResources + 76), 4, 4);  // the resource: 4 bytes of code
  }
  static constexpr uint32_t kResources = 0x1340;
};

TEST(BinaryImage, PeImagesTheLoaderWouldMapWronglyAreRefused) {
  for (bool wide : {false, true}) {
    const Dll dll(wide);
    const auto error_of = [](const Bytes &b) {
      try {
        CheckPeLayout(b.data(), b.size(), "x.sem");
      } catch (const HostError &e) {
        return std::string(e.what());
      }
      return std::string();
    };
    ASSERT_EQ(error_of(dll.b), "") << (wide ? "64" : "32");
    const size_t opt = Dll::kOpt, section = dll.Section(), dirs = dll.Dirs();
    const int word = wide ? 8 : 4;
    struct Case {
      const char *what;
      size_t at;
      int size;
      uint64_t value;
      const char *error;
    } cases[] = {
        {"a 4 GiB image", opt + 56, 4, 0xFFFFFFFF, "size in memory"},
        {"a section past the image's size", opt + 56, 4, 0x1000, "section 1 lies past the image's size"},
        {"an alignment of 3", opt + 32, 4, 3, "not powers of two"},
        {"a section off its alignment", section + 12, 4, 0x1080, "not aligned as its header says"},
        {"a section past the end of the file", section + 16, 4, 0x10000, "past the end of the file"},
        {"headers that hide the section table", opt + 60, 4, 0x100, "does not hold its section table"},
        {"too many data directories", dirs - 4, 4, 1000, "do not fit its optional header"},
        {"exports outside the sections", dirs, 4, 0x1F000, "export table lies outside its sections"},
        {"an exported name outside", Dll::At(0x1150), 4, 0x7FFF0000, "exported name lies outside"},
        {"an entry point outside the code", Dll::At(0x1144), 4, 0x1800, "makeModule lies outside its code"},
        {"no makeModule", Dll::At(0x1190), 1, 'n', "does not export makeModule"},
        {"a relocation block longer than the table", Dll::At(0x11C4), 4, 0x1000, "relocations are malformed"},
        {"a relocation outside the image", Dll::At(0x11C0), 4, 0x7FFFF000, "writes outside the image"},
        {"a callback outside the code", Dll::At(0x1280), word, 0x10000000 + 0x1F00, "callback lies outside"},
        {"callbacks outside the image", Dll::At(0x1200) + 3 * word, word, 0x7000, "callbacks lies outside the image"},
        {"a program", Dll::kPe + 22, 2, 0x0102, "is a program"},
        {"resources outside the sections", dirs + 16, 4, 0xFFFFFFFF, "resource directory lies outside its sections"},
        {"a resource subdirectory past the section", Dll::At(Dll::kResources) + 20, 4, 0x80000000u | 0x7000,
         "resource tree leaves the resource directory's section"},
        {"a resource name past the section", Dll::At(Dll::kResources) + 16, 4, 0x80000000u | 72,
         "resource tree leaves the resource directory's section"},
        {"resource data outside the sections", Dll::At(Dll::kResources + 72), 4, 0x7FFF0000,
         "resource data lies outside its sections"},
        {"a resource tree that loops", Dll::At(Dll::kResources + 48) + 20, 4, 0x80000000u,
         "resource tree is deeper than the loader's three levels"},
        {"the section holding the directories not readable", section + 36, 4, 0x20000020,
         "section 1 holds its export table but is not readable"},
        {"a section without file data but with a raw-data pointer", section + 16, 4, 0,
         "section 1 has no data in the file but a raw-data pointer of 512 (it must be 0)"},
    };
    for (const auto &c : cases) {
      Bytes b = dll.b;
      Put(b, c.at, c.size, c.value);
      EXPECT_NE(error_of(b).find(c.error), std::string::npos)
          << (wide ? "64-bit " : "32-bit ") << c.what << ": " << error_of(b);
    }
  }
}

#if !defined(_WIN32)
// Only a regular file is read as a plug-in: a named pipe would hold the read
// for ever, and a folder is said to be one.
TEST(BinaryImage, OnlyRegularFilesAreRead) {
  std::filesystem::remove_all("special");
  std::filesystem::create_directories("special/folder.sem");
  ASSERT_EQ(mkfifo("special/pipe.sem", 0600), 0);
  // Held open here, so an open for reading cannot block this test.
  const int held = open("special/pipe.sem", O_RDWR | O_NONBLOCK);
  struct Case {
    const char *path, *error;
  } cases[] = {
      {"special/folder.sem", "'special/folder.sem' is a folder, not a plug-in file"},
      {"special/pipe.sem", "'special/pipe.sem' is a named pipe, not a plug-in file"},
      {"special/missing.sem", "cannot open 'special/missing.sem': No such file or directory"},
  };
  for (const auto &c : cases) {
    try {
      CheckLoadableImage(c.path);
      ADD_FAILURE() << c.path << " was read";
    } catch (const HostError &e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  close(held);
}
#endif

}  // namespace
