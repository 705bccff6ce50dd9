#include "host/core/load_time_code.h"

#include <cstring>
#include <map>

#include "host/core/file_bytes.h"
#include "host/core/host_error.h"

namespace semhost {

namespace {

constexpr uint64_t kMaxImageBytes = 1ull << 30;
constexpr uint64_t kMaxEntries = 4096;  // more than any real list; a bound for a malformed one

class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size, const std::string &name) : m_data(data), m_size(size), m_name(name) {}
  uint64_t Le(uint64_t offset, int n) const {
    if (offset > m_size || static_cast<uint64_t>(n) > m_size - offset)
      throw HostError("'" + m_name + "' is cut short: a table lies past the end of the file");
    return LittleEndian(m_data + offset, n);
  }
  std::string Text(uint64_t offset) const {
    std::string s;
    while (offset < m_size && m_data[offset] && s.size() < 512) s += static_cast<char>(m_data[offset++]);
    return s;
  }
  size_t Size() const { return m_size; }

 private:
  const uint8_t *m_data;
  size_t m_size;
  const std::string &m_name;
};

std::string Address(uint64_t a) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[a & 15]);
    a >>= 4;
  } while (a);
  return "0x" + s;
}

std::string NameAt(const std::map<uint64_t, std::string> &symbols, uint64_t address) {
  const auto it = symbols.find(address);
  return it != symbols.end() ? it->second : Address(address);
}

// The toolchain's own constructors: crtbegin's (frame_dummy in ELF,
// register_frame_ctor in MinGW's, which registers the unwind tables), and
// those of the C++ runtime where it is linked in (a static libstdc++ in a
// DLL: its file-scope objects' initialisers, named after their namespaces),
// and a sanitizer's instrumentation in a sanitizer build (asan.module_ctor and
// the like, which the compiler adds, not the module's code).
bool IsRuntimes(const std::string &name) {
  const size_t start = name.find_first_not_of('_');
  if (start == std::string::npos) return false;
  const std::string rest = name.substr(start);
  if (rest == "frame_dummy" || rest == "register_frame_ctor") return true;
  static const std::string kInstrumentation = ".module_ctor";
  if (rest.size() > kInstrumentation.size() &&
      rest.compare(rest.size() - kInstrumentation.size(), kInstrumentation.size(), kInstrumentation) == 0)
    return true;
  for (const char *prefix :
       {"GLOBAL__sub_I__ZN9__gnu_cxx", "GLOBAL__sub_I__ZNSt", "GLOBAL__sub_I__ZSt", "GLOBAL__sub_I__ZN10__cxxabiv1"})
    if (rest.rfind(prefix, 0) == 0) return true;
  return false;
}

// --- ELF --------------------------------------------------------------------

struct ElfSection {
  std::string name;
  uint64_t name_at;  // in the section name table
  uint32_t type, link;
  uint64_t addr, offset, size, entsize;
};

// The file offset of `address` in a section the image loads with contents
// of its own, or 0.
uint64_t ElfFileOffset(const std::vector<ElfSection> &sections, uint64_t address, uint64_t length) {
  for (const auto &s : sections)
    if (s.type == 1 && s.addr && address >= s.addr && address - s.addr <= s.size &&
        length <= s.size - (address - s.addr))  // PROGBITS
      return s.offset + (address - s.addr);
  return 0;
}

// crtbegin's frame_dummy, told by what it is where no symbol names it (a
// stripped file). In every x86 crtbegin it is a tail call, after an optional
// endbr, back to register_tm_clones, and its object lays out
// register_tm_clones, __do_global_dtors_aux (crtbegin's .fini_array entry)
// and frame_dummy in that order, within a few hundred bytes. A module's
// constructor never jumps back over a finalizer into code just before it.
bool IsFrameDummy(const Bytes &b, const std::vector<ElfSection> &sections, uint64_t entry,
                  const std::vector<uint64_t> &finalizers) {
  constexpr uint64_t kCrtbeginSpan = 0x200;
  const uint64_t at = ElfFileOffset(sections, entry, 9);
  if (!at) return false;
  const uint64_t first = b.Le(at, 4);
  const bool endbr = first == 0xFA1E0FF3 || first == 0xFB1E0FF3;  // endbr64, endbr32
  const uint64_t jmp = at + (endbr ? 4 : 0);
  if (b.Le(jmp, 1) != 0xE9) return false;  // jmp rel32
  const int64_t relative = static_cast<int32_t>(b.Le(jmp + 1, 4));
  const uint64_t next = entry + (endbr ? 9 : 5);
  if (relative >= 0 || static_cast<uint64_t>(-relative) > next) return false;
  const uint64_t callee = next - static_cast<uint64_t>(-relative);
  if (entry - callee > kCrtbeginSpan) return false;
  for (uint64_t finalizer : finalizers)
    if (callee < finalizer && finalizer < entry) return true;
  return false;
}

LoadTimeCode ReadElf(const Bytes &b) {
  const bool wide = b.Le(4, 1) == 2;
  const int w = wide ? 8 : 4;
  const uint64_t shoff = b.Le(wide ? 40 : 32, w), shentsize = b.Le(wide ? 58 : 46, 2);
  const uint64_t shnum = b.Le(wide ? 60 : 48, 2), shstrndx = b.Le(wide ? 62 : 50, 2);
  std::vector<ElfSection> sections;
  for (uint64_t i = 0; i < shnum && i < kMaxEntries; ++i) {
    const uint64_t h = shoff + i * shentsize;
    ElfSection s;
    s.name_at = b.Le(h, 4);
    s.type = static_cast<uint32_t>(b.Le(h + 4, 4));
    s.addr = b.Le(h + (wide ? 16 : 12), w);
    s.offset = b.Le(h + (wide ? 24 : 16), w);
    s.size = b.Le(h + (wide ? 32 : 20), w);
    s.link = static_cast<uint32_t>(b.Le(h + (wide ? 40 : 24), 4));
    s.entsize = b.Le(h + (wide ? 56 : 36), w);
    sections.push_back(s);
  }
  if (shstrndx < sections.size())
    for (auto &s : sections) s.name = b.Text(sections[shstrndx].offset + s.name_at);

  // Function symbols by address (the static table where there is one), and
  // the addends of relative relocations (with RELA the words themselves may
  // hold 0 until the loader writes them).
  std::map<uint64_t, std::string> symbols;
  std::map<uint64_t, uint64_t> relative;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto &s : sections) {
      if (s.type != (pass == 0 ? 2u : 11u) || s.link >= sections.size()) continue;  // SYMTAB, then DYNSYM
      const uint64_t size = wide ? 24 : 16, strings = sections[s.link].offset;
      for (uint64_t k = 0; k < s.size / size; ++k) {
        const uint64_t e = s.offset + k * size;
        const uint64_t value = b.Le(e + (wide ? 8 : 4), w), info = b.Le(e + (wide ? 4 : 12), 1);
        if (value && (info & 15) == 2) symbols.emplace(value, b.Text(strings + b.Le(e, 4)));
      }
    }
  }
  for (const auto &s : sections) {
    if (s.type != 4) continue;  // RELA
    const uint64_t size = wide ? 24 : 12;
    for (uint64_t k = 0; k < s.size / size; ++k) {
      const uint64_t e = s.offset + k * size;
      const uint64_t type = b.Le(e + w, w) & (wide ? 0xFFFFFFFFu : 0xFFu);
      if (type == 8 || type == 1027) relative[b.Le(e, w)] = b.Le(e + 2 * w, w);  // x86 / AArch64 RELATIVE
    }
  }

  // The addresses a function list holds (.init_array and the like).
  const auto entries = [&](const ElfSection &s) {
    std::vector<uint64_t> out;
    for (uint64_t k = 0; k < s.size / w && k < kMaxEntries; ++k) {
      uint64_t target = b.Le(s.offset + k * w, w);
      if (!target) {
        const auto r = relative.find(s.addr + k * w);
        if (r != relative.end()) target = r->second;
      }
      out.push_back(target);
    }
    return out;
  };
  std::vector<uint64_t> finalizers;
  for (const auto &s : sections)
    if (s.type == 15) {  // FINI_ARRAY
      const std::vector<uint64_t> more = entries(s);
      finalizers.insert(finalizers.end(), more.begin(), more.end());
    }

  LoadTimeCode code;
  for (const auto &s : sections) {
    const bool array = s.type == 14 || s.type == 16;  // INIT_ARRAY, PREINIT_ARRAY
    if (!array && s.name != ".ctors") continue;
    for (uint64_t target : entries(s)) {
      const uint64_t all_ones = wide ? ~0ull : 0xFFFFFFFFull;
      if (!array && (target == 0 || target == all_ones)) continue;  // .ctors' own ends
      std::string name = NameAt(symbols, target);
      if (!symbols.count(target) && IsFrameDummy(b, sections, target, finalizers)) name = "frame_dummy";
      (IsRuntimes(name) ? code.runtime_constructors : code.constructors).push_back(name);
    }
  }
  return code;
}

// --- PE ---------------------------------------------------------------------

struct PeSection {
  uint64_t vaddr, vsize, raw, raw_size;
};

LoadTimeCode ReadPe(const Bytes &b) {
  const uint64_t pe = b.Le(0x3C, 4), header = pe + 4;
  const uint64_t count = b.Le(header + 2, 2), symtab = b.Le(header + 8, 4), nsyms = b.Le(header + 12, 4);
  const uint64_t optional = pe + 24, optional_size = b.Le(header + 16, 2);
  const bool wide = b.Le(optional, 2) == 0x20B;
  const int w = wide ? 8 : 4;
  const uint64_t base = b.Le(optional + (wide ? 24 : 28), w);
  const uint64_t dirs = b.Le(optional + (wide ? 108 : 92), 4), dir = optional + (wide ? 112 : 96);
  std::vector<PeSection> sections;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t s = optional + optional_size + i * 40;
    sections.push_back({b.Le(s + 12, 4), b.Le(s + 8, 4), b.Le(s + 20, 4), b.Le(s + 16, 4)});
  }
  // File offset of a virtual address; none (0) outside the sections' data.
  const auto offset_of = [&](uint64_t va) -> uint64_t {
    const uint64_t rva = va - base;
    for (const auto &s : sections)
      if (rva >= s.vaddr && rva - s.vaddr < s.raw_size) return s.raw + (rva - s.vaddr);
    return 0;
  };
  // A null-ended list of addresses at `va` (after a -1 first word when `marked`).
  const auto list_at = [&](uint64_t va, bool marked) {
    std::vector<uint64_t> out;
    uint64_t at = offset_of(va);
    if (!at) return out;
    const uint64_t all_ones = wide ? ~0ull : 0xFFFFFFFFull;
    if (marked) {
      if (b.Le(at, w) != all_ones) return out;
      at += w;
    }
    for (uint64_t k = 0; k < kMaxEntries; ++k, at += w) {
      const uint64_t v = b.Le(at, w);
      if (!v) break;
      out.push_back(v);
    }
    return out;
  };

  // The COFF symbol table, where the linker kept one.
  // (A function in a section of its own may be named only by that section's
  // symbol, .text.startup.NAME; such names are taken where no other is.)
  std::map<uint64_t, std::string> symbols, section_symbols;
  uint64_t ctor_list = 0;
  if (symtab && nsyms < (1u << 24)) {
    const uint64_t strings = symtab + nsyms * 18;
    for (uint64_t k = 0; k < nsyms; ++k) {
      const uint64_t e = symtab + k * 18;
      std::string name;
      if (b.Le(e, 4) == 0) {
        name = b.Text(strings + b.Le(e + 4, 4));
      } else {
        for (int c = 0; c < 8 && b.Le(e + c, 1); ++c) name += static_cast<char>(b.Le(e + c, 1));
      }
      const uint64_t value = b.Le(e + 8, 4), section = b.Le(e + 12, 2), aux = b.Le(e + 17, 1);
      if (section >= 1 && section <= sections.size() && !name.empty()) {
        const uint64_t va = base + sections[section - 1].vaddr + value;
        const std::string kStartup = ".text.startup.";
        if (name.rfind(kStartup, 0) == 0)
          section_symbols.emplace(va, name.substr(kStartup.size()));
        else if (name[0] != '.')
          symbols.emplace(va, name);
        if (name == "__CTOR_LIST__" || name == "___CTOR_LIST__") ctor_list = va;
      }
      k += aux;
    }
    symbols.insert(section_symbols.begin(), section_symbols.end());  // keeps the names already there
  }

  LoadTimeCode code;
  if (dirs > 9) {
    const uint64_t tls_rva = b.Le(dir + 9 * 8, 4);
    if (tls_rva) {
      const uint64_t tls = offset_of(base + tls_rva);
      if (tls) {
        const uint64_t callbacks = b.Le(tls + 3 * w, w);
        if (callbacks)
          for (uint64_t a : list_at(callbacks, false)) code.tls_callbacks.push_back(NameAt(symbols, a));
      }
    }
  }
  code.constructors_unread = !ctor_list;
  if (ctor_list) {
    for (uint64_t a : list_at(ctor_list, true)) {
      const std::string name = NameAt(symbols, a);
      (IsRuntimes(name) ? code.runtime_constructors : code.constructors).push_back(name);
    }
  }
  return code;
}

}  // namespace

LoadTimeCode ReadLoadTimeCode(const uint8_t *data, size_t size, const std::string &name) {
  const Bytes b(data, size, name);
  if (size >= 4 && std::memcmp(data,
                               "\x7F"
                               "ELF",
                               4) == 0)
    return ReadElf(b);
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') return ReadPe(b);
  throw HostError("'" + name + "' is neither an ELF nor a PE image");
}

LoadTimeCode ReadLoadTimeCode(const std::string &path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path, kMaxImageBytes, "a plug-in");
  return ReadLoadTimeCode(bytes.data(), bytes.size(), path);
}

}  // namespace semhost
