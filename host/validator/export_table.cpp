/*
 * Collects the names a library offers to its loader, without running the library's code. On Linux
 * the whole file is read into memory, and its section headers lead to the dynamic symbol table and
 * from there to the string table holding the names. On Windows the system maps the image, and the
 * export directory is followed by offsets from the base. Failures end the running check rather
 * than returning a partial list.
 */
#include "host/validator/export_table.h"

#include <cstring>

#include "host/validator/check_support.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/core/native_path.h"
#elif defined(__linux__)
#include <elf.h>
#include <link.h>

#include <fstream>
#include <iterator>
#endif

namespace semhost::check {

std::vector<std::string> ExportedNames(const std::string &path) {
  std::vector<std::string> names;
#if defined(__linux__)
  std::ifstream f(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A path that cannot be opened leaves `data` empty, so it ends here as well.
  if (data.size() < sizeof(ElfW(Ehdr))) Fail("not an ELF file");
  ElfW(Ehdr) eh;
  std::memcpy(&eh, data.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) Fail("not an ELF file");
  for (int i = 0; i < eh.e_shnum; ++i) {
    const size_t at = eh.e_shoff + static_cast<size_t>(i) * eh.e_shentsize;
    if (at + sizeof(ElfW(Shdr)) > data.size()) Fail("truncated section table");
    ElfW(Shdr) sh;
    std::memcpy(&sh, data.data() + at, sizeof sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    ElfW(Shdr) strtab;
    // A symbol table's `sh_link` is the index of the section holding its names, and `st_name`
    // below is an offset into that section.
    std::memcpy(&strtab, data.data() + eh.e_shoff + static_cast<size_t>(sh.sh_link) * eh.e_shentsize, sizeof strtab);
    for (size_t k = 0; k < sh.sh_size / sizeof(ElfW(Sym)); ++k) {
      ElfW(Sym) sym;
      if (sh.sh_offset + (k + 1) * sizeof sym > data.size()) Fail("truncated symbol table");
      std::memcpy(&sym, data.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports, and local ones cannot be linked against from outside.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) continue;
      names.emplace_back(data.c_str() + strtab.sh_offset + sym.st_name);
    }
  }
#elif defined(_WIN32)
  // Mapping this way runs no DllMain and loads no dependencies, yet lays sections out at their
  // virtual addresses, so `base` plus an RVA is a valid pointer.
  HMODULE m = LoadLibraryExW(WindowsPath(path).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!m) Fail("cannot map the file");
  const auto *base = reinterpret_cast<const unsigned char *>(m);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const auto &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress) {
    const auto *ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *name_rvas = reinterpret_cast<const DWORD *>(base + ex->AddressOfNames);
    for (DWORD k = 0; k < ex->NumberOfNames; ++k)
      names.emplace_back(reinterpret_cast<const char *>(base + name_rvas[k]));
    // With 5 functions and 2 names, the entry added reads "(3 by ordinal)".
    if (ex->NumberOfFunctions != ex->NumberOfNames)
      names.push_back("(" + std::to_string(ex->NumberOfFunctions - ex->NumberOfNames) + " by ordinal)");
  }
  // The names are copied into strings by now; pointers into the image end with this call.
  FreeLibrary(m);
#else
  Skip("export tables are read on Linux and Windows only");
#endif
  return names;
}

}  // namespace semhost::check
