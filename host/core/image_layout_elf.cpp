// The ELF half of image_layout.h: the program headers as the loader maps
// them, then the dynamic section and every table it reaches from there, read
// where the loader reads them (at their addresses in the mapped segments).
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "host/core/file_bytes.h"
#include "host/core/host_error.h"
#include "host/core/image_layout.h"

namespace semhost {

namespace {

// Smallest page size the segment checks assume; an alignment below it, 0 included, counts as 4096.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kMaxSpan = 1ull << 30;   // an image's whole address range, at most
constexpr uint64_t kMaxSteps = 1ull << 22;  // entries walked in one table, at most

// Program header types. Their values overlap the dynamic tags below (kLoad and kNeeded are both
// 1), and Has and Tag take a plain uint64_t, so the compiler would accept a type where a tag is
// meant.
enum : uint32_t {
  kLoad = 1,
  kDynamic = 2,
  kInterp = 3,
  kNote = 4,
  kTls = 7,
  kGnuRelro = 0x6474E552,
  kGnuProperty = 0x6474E553
};
enum : uint32_t { kExecutable = 1 };  // p_flags
enum : uint64_t {
  kNeeded = 1,
  kPltRelSz = 2,
  kHash = 4,
  kStrTab = 5,
  kSymTab = 6,
  kRela = 7,
  kRelaSz = 8,
  kRelaEnt = 9,
  kStrSz = 10,
  kSymEnt = 11,
  kInit = 12,
  kFini = 13,
  kSoName = 14,
  kRPath = 15,
  kRel = 17,
  kRelSz = 18,
  kRelEnt = 19,
  kPltRel = 20,
  kJmpRel = 23,
  kInitArray = 25,
  kFiniArray = 26,
  kInitArraySz = 27,
  kFiniArraySz = 28,
  kRunPath = 29,
  kFlags1 = 0x6FFFFFFB,
  kPreinitArray = 32,
  kPreinitArraySz = 33,
  kRelrSz = 35,
  kRelr = 36,
  kPltGot = 3,
  kTextRel = 22,
  kRelaCount = 0x6FFFFFF9,
  kRelCount = 0x6FFFFFFA,
  kGnuHash = 0x6FFFFEF5,
  kVerSym = 0x6FFFFFF0,
  kVerDef = 0x6FFFFFFC,
  kVerDefNum = 0x6FFFFFFD,
  kVerNeed = 0x6FFFFFFE,
  kVerNeedNum = 0x6FFFFFFF,
};
constexpr uint64_t kPieFlag = 0x08000000;  // DF_1_PIE

// One program header with 32-bit and 64-bit fields widened to the same form. Bytes from filesz up
// to memsz exist in memory but have no place in the file.
struct Segment {
  uint64_t vaddr, memsz, offset, filesz;
  uint32_t flags;
};

// Walks an ELF image in the order its facts become known. The program headers give m_loads,
// against which later addresses are tested; the section table then records sizes in m_sections;
// the dynamic section fills m_entries, from which the string table, symbol count, relocations,
// load-time calls and versions are checked in turn. Addresses become file offsets through Mapped,
// and the first broken rule throws HostError, so no result is returned. The object keeps a pointer
// to the caller's bytes, which must outlive it.
class ElfLayout {
 public:
  ElfLayout(const uint8_t *data, size_t size, int bits, const std::string &name)
      : m_data(data), m_size(size), m_wide(bits == 64), m_word(bits / 8), m_name(name) {}

  // The order matters: CheckSections needs m_loads, and CheckDynamic needs m_loads, m_dynamic and
  // the sizes CheckSections recorded.
  void Check() {
    ReadHeader();
    ReadSegments();
    CheckSections();
    CheckDynamic();
  }

 private:
  [[noreturn]] void Fail(const std::string &what) const {
    throw HostError("'" + m_name + "' is not an image the system loader can map safely: " + what);
  }
  // Has no bounds check of its own, so the offset must already be known to lie in the file. For
  // tables reached from the dynamic section, Mapped gives that proof.
  uint64_t Field(uint64_t offset, int n) const { return LittleEndian(m_data + offset, n); }
  uint64_t Word(uint64_t offset) const { return Field(offset, m_word); }
  // Compares by subtraction, so a huge offset or length cannot wrap round and pass. With a size of
  // 100, offset 96 and n 4 fit, while n 5 does not.
  bool InFile(uint64_t offset, uint64_t n) const { return offset <= m_size && n <= m_size - offset; }

  // The 32-bit and 64-bit headers agree up to the type field, then drift apart because addresses
  // and offsets widen from 4 to 8 bytes; hence the paired offsets below.
  void ReadHeader() {
    const uint64_t type = Field(16, 2);
    if (type == 2) throw HostError("'" + m_name + "' is a program, not a plug-in library");
    if (type != 3)
      throw HostError("'" + m_name + "' is an ELF file of another kind (type " + std::to_string(type) +
                      "), not a plug-in library");
    m_phoff = m_wide ? Field(32, 8) : Field(28, 4);
    m_shoff = m_wide ? Field(40, 8) : Field(32, 4);
    m_phentsize = Field(m_wide ? 54 : 42, 2);
    m_phnum = Field(m_wide ? 56 : 44, 2);
    m_shentsize = Field(m_wide ? 58 : 46, 2);
    m_shnum = Field(m_wide ? 60 : 48, 2);
    m_shstrndx = Field(m_wide ? 62 : 50, 2);
    // ReadSegments steps by this size and reads fixed field positions inside each entry, so it
    // must be the standard size for the class.
    if (m_phentsize != (m_wide ? 56u : 32u))
      Fail("its program headers are " + std::to_string(m_phentsize) + " bytes each");
  }

  // Loadable segments are checked as they come and kept in m_loads. The other types wait in
  // m_others, because their headers may precede the segments that contain them.
  void ReadSegments() {
    for (uint64_t i = 0; i < m_phnum; ++i) {
      const uint64_t p = m_phoff + i * m_phentsize;
      const uint32_t type = static_cast<uint32_t>(Field(p, 4));
      Segment s;
      s.flags = static_cast<uint32_t>(m_wide ? Field(p + 4, 4) : Field(p + 24, 4));
      s.offset = m_wide ? Field(p + 8, 8) : Field(p + 4, 4);
      s.vaddr = m_wide ? Field(p + 16, 8) : Field(p + 8, 4);
      s.filesz = m_wide ? Field(p + 32, 8) : Field(p + 16, 4);
      s.memsz = m_wide ? Field(p + 40, 8) : Field(p + 20, 4);
      const uint64_t align = m_wide ? Field(p + 48, 8) : Field(p + 28, 4);
      const std::string which = "segment " + std::to_string(i + 1);
      if (type == kInterp) m_interp = true;
      if (type != kLoad) {
        m_others.push_back({type, s});
        continue;
      }
      if (s.filesz > s.memsz) Fail(which + " is larger in the file than in memory");
      // This bound also keeps the subtraction in the next test from going below zero.
      if (s.memsz > kMaxSpan) Fail(which + " asks for more than " + std::to_string(kMaxSpan >> 20) + " MiB of memory");
      if (s.vaddr > (m_wide ? 1ull << 47 : 1ull << 32) - s.memsz)
        Fail(which + " lies past the end of the address space");
      if (!InFile(s.offset, s.filesz)) Fail(which + " lies past the end of the file");
      // Zero passes here, and so does 1; the page test below raises both to 4096.
      if (align & (align - 1)) Fail(which + " has an alignment that is not a power of two");
      if (align > kMaxSpan)
        Fail(which + " asks for an alignment of more than " + std::to_string(kMaxSpan >> 20) + " MiB");
      // A page can be mapped from the file only if address and offset leave the same remainder.
      // Address 0x3DE8 with offset 0x2DE8 differs by 0x1000 and passes. When the offset is the
      // larger, the unsigned difference wraps, which does no harm because the divisor is a power
      // of two.
      if ((s.vaddr - s.offset) % std::max(align, kPage))
        Fail(which + "'s address and file offset are not on the same place in a page");
      // Ascending order lets the span test below use just the first and last segments, and no
      // overlap means an address belongs to at most one segment.
      if (!m_loads.empty()) {
        const Segment &last = m_loads.back();
        if (s.vaddr < last.vaddr) Fail(which + " is out of order (segments to load come by address)");
        if (s.vaddr < last.vaddr + last.memsz) Fail(which + " overlaps the one before it");
      }
      m_loads.push_back(s);
    }
    if (m_loads.empty()) Fail("it has no segment to load");
    // The first address is rounded down to its page, as mapping starts there: a first segment at
    // 0x1234 counts from 0x1000.
    if (m_loads.back().vaddr + m_loads.back().memsz - (m_loads.front().vaddr & ~(kPage - 1)) > kMaxSpan)
      Fail("its segments span more than " + std::to_string(kMaxSpan >> 20) + " MiB");
    // Runs after the loop above so that InMemory sees the complete list of loaded segments.
    for (const auto &[type, s] : m_others) {
      if (type == kDynamic || type == kNote || type == kTls || type == kGnuRelro || type == kGnuProperty) {
        if (s.filesz > s.memsz && type != kGnuRelro)
          Fail("a segment of type " + std::to_string(type) + " is larger in the file than in memory");
        // Thread-local data is tested by its file size, since its zeroed tail is made afresh for
        // each thread and takes no room in the image.
        if (!InMemory(s.vaddr, type == kTls ? s.filesz : s.memsz))
          Fail(std::string(type == kDynamic ? "its dynamic section"
                           : type == kTls   ? "its thread-local data"
                                            : "a segment of type " + std::to_string(type)) +
               " lies outside the segments it loads");
      }
      if (type == kDynamic) m_dynamic = s;
    }
    // m_dynamic starts zeroed, so a zero size covers both an absent dynamic segment and an empty
    // one.
    if (!m_dynamic.memsz) Fail("it has no dynamic section");
  }

  // The section table is not the loader's, but tools read it: whole, or none.
  void CheckSections() {
    if (m_shnum == 0) return;
    if (m_shentsize != (m_wide ? 64u : 40u))
      Fail("its section headers are " + std::to_string(m_shentsize) + " bytes each");
    // Both factors come from 16-bit fields, so the product cannot overflow.
    if (!InFile(m_shoff, m_shnum * m_shentsize)) Fail("its section table lies past the end of the file");
    if (m_shstrndx >= m_shnum) Fail("its section names point past the section table");
    for (uint64_t i = 0; i < m_shnum; ++i) {
      const uint64_t s = m_shoff + i * m_shentsize;
      const uint64_t type = Field(s + 4, 4);
      const uint64_t offset = m_wide ? Field(s + 24, 8) : Field(s + 16, 4);
      const uint64_t size = m_wide ? Field(s + 32, 8) : Field(s + 20, 4);
      const uint64_t link = m_wide ? Field(s + 40, 4) : Field(s + 24, 4);
      // NOBITS sections occupy no file bytes and type 0 marks an unused entry, so their offset and
      // size are not held to the file's length.
      if (type != 8 /* SHT_NOBITS */ && type != 0 && !InFile(offset, size))
        Fail("section " + std::to_string(i) + " lies past the end of the file");
      if ((type == 11 /* SHT_DYNSYM */ || type == 2 /* SHT_SYMTAB */) && link >= m_shnum)
        Fail("section " + std::to_string(i) + "'s names point past the section table");
      CheckSectionLoaded(i, s);
    }
  }

  // A section the file says is loaded is where the segments put it: what
  // differs was changed after linking (a segment cut short or made data).
  void CheckSectionLoaded(uint64_t i, uint64_t s) {
    const uint64_t type = Field(s + 4, 4), flags = m_wide ? Field(s + 8, 8) : Field(s + 8, 4);
    const uint64_t addr = m_wide ? Field(s + 16, 8) : Field(s + 12, 4);
    const uint64_t size = m_wide ? Field(s + 32, 8) : Field(s + 20, 4);
    constexpr uint64_t kWrite = 1, kAlloc = 2, kExecInstr = 4, kThreadLocal = 0x400;
    // Sections without the alloc flag have no address to compare. Thread-local ones are left out
    // because a zeroed one may share its address range with the section after it.
    if (!(flags & kAlloc) || size == 0 || (flags & kThreadLocal) || type == 0) return;
    const std::string which = "section " + std::to_string(i);
    // A NOBITS section needs just memory; others must have their bytes in the file part of a
    // segment.
    if (type == 8 /* SHT_NOBITS */ ? !InMemory(addr, size) : !InFileMapped(addr, size))
      Fail(which + " lies outside the segments it loads");
    if ((flags & kExecInstr) && !Executable(addr)) Fail(which + " holds code in a segment that is not");
    if ((flags & kWrite) && !Writable(addr))
      Fail(which + " holds data written at load in a segment that is not writable");
    const uint64_t offset = m_wide ? Field(s + 24, 8) : Field(s + 16, 4);
    // Takes the offset the segment implies and compares it with the section's own. In a segment at
    // address 0x3DE8 and offset 0x2DE8, a section at 0x4010 must have offset 0x3010.
    if (type != 8 && Mapped(addr, size, which) != offset)
      Fail(which + " is not where its segment maps it from the file");
    // Kept for SameAsSection, which compares table sizes from the dynamic section with these.
    m_sections.push_back({addr, size});
  }

  // The range must fit in one segment; a range crossing from one into the next is refused. The
  // zeroed tail counts, so this suits places the loader writes, not bytes to be read from the
  // file. An empty range right at a segment's end passes.
  bool InMemory(uint64_t addr, uint64_t n) const {
    for (const auto &s : m_loads)
      if (addr >= s.vaddr && addr - s.vaddr <= s.memsz && n <= s.memsz - (addr - s.vaddr)) return true;
    return false;
  }
  // Like InMemory but limited to filesz, so an address in the zeroed tail fails. It answers yes or
  // no where Mapped would throw.
  bool InFileMapped(uint64_t addr, uint64_t n) const {
    for (const auto &s : m_loads)
      if (addr >= s.vaddr && addr - s.vaddr <= s.filesz && n <= s.filesz - (addr - s.vaddr)) return true;
    return false;
  }
  // The file offset holding `n` bytes mapped at `addr`, or a refusal naming `what`.
  uint64_t Mapped(uint64_t addr, uint64_t n, const std::string &what) const {
    for (const auto &s : m_loads)
      if (addr >= s.vaddr && addr - s.vaddr <= s.filesz && n <= s.filesz - (addr - s.vaddr))
        return s.offset + (addr - s.vaddr);
    Fail("its " + what + " lies outside what it loads from the file");
  }
  // Tests the one address, not a length; callers check the range with InMemory or its like first.
  bool Writable(uint64_t addr) const {
    for (const auto &s : m_loads)
      if (addr >= s.vaddr && addr - s.vaddr < s.memsz) return s.flags & 2;  // PF_W
    return false;
  }
  // A table the section headers also describe has the size they give it.
  void SameAsSection(uint64_t addr, uint64_t size, const char *what) const {
    // A table that starts at no recorded section passes, so an image without a section table is
    // not refused here.
    for (const auto &[at, bytes] : m_sections)
      if (at == addr && bytes != size && bytes != 0)
        Fail(std::string("its ") + what + " differs in size from its section");
  }
  bool Executable(uint64_t addr) const {
    for (const auto &s : m_loads)
      if (addr >= s.vaddr && addr - s.vaddr < s.memsz) return s.flags & kExecutable;
    return false;
  }

  // Each dynamic entry's value by tag (the last one wins, as with the loader).
  uint64_t Tag(uint64_t tag) const {
    // Searches from the end, and gives 0 for an absent tag. Use Has where absent and zero must be
    // told apart.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
      if (it->first == tag) return it->second;
    return 0;
  }
  bool Has(uint64_t tag) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == tag; });
  }
  // A table given by an address tag and a size tag.
  uint64_t Table(uint64_t at_tag, uint64_t size, const char *what) const {
    // The size is a value, not a tag, so that a computed length such as the symbol table's can be
    // passed too.
    if (size > kMaxSpan) Fail(std::string("its ") + what + " is larger than the image");
    return Mapped(Tag(at_tag), size, what);
  }
  // A text in the dynamic string table.
  void CheckName(uint64_t offset, const char *what) const {
    if (offset >= m_strsz) Fail(std::string("a ") + what + " lies past the end of its string table");
    const uint8_t *s = m_data + m_strtab + offset;
    // The name must end with a zero byte before the string table does. This needs m_strtab and
    // m_strsz, which CheckDynamic sets before its first call here.
    if (std::find(s, m_data + m_strtab + m_strsz, 0) == m_data + m_strtab + m_strsz)
      Fail(std::string("a ") + what + " runs past the end of its string table");
  }
  // Yields an empty string for an offset past the table; otherwise the length is capped at what is
  // left of the table.
  std::string NameAt(uint64_t offset) const {
    if (offset >= m_strsz) return {};
    const char *s = reinterpret_cast<const char *>(m_data + m_strtab + offset);
    return std::string(s, strnlen(s, m_strsz - offset));
  }

  void CheckDynamic() {
    const uint64_t entry = 2 * m_word;
    // Entries are read from the file, so the range stops at the file-backed part of the segment.
    const uint64_t at = Mapped(m_dynamic.vaddr, std::min(m_dynamic.memsz, m_dynamic.filesz), "dynamic section");
    const uint64_t end = at + std::min(m_dynamic.memsz, m_dynamic.filesz);
    bool ended = false;
    // An entry is two words, a tag and a value: 16 bytes in a 64-bit image, 8 in a 32-bit one. Tag
    // 0 ends the list; running out of room or steps first leaves ended false and the image is
    // refused.
    for (uint64_t p = at; p + entry <= end && m_entries.size() < kMaxSteps; p += entry) {
      const uint64_t tag = Word(p), value = Word(p + m_word);
      if (tag == 0) {
        ended = true;
        break;
      }
      m_entries.emplace_back(tag, value);
    }
    if (!ended) Fail("its dynamic section has no end");
    // A position-independent program has the same ELF type as a library, so ReadHeader lets it
    // through and this flag tells them apart.
    if (Has(kFlags1) && (Tag(kFlags1) & kPieFlag))
      throw HostError("'" + m_name + "' is a program, not a plug-in library");

    // The loader takes each table's size and entry size on trust once it has the table.
    static const std::vector<std::vector<uint64_t>> kTogether = {
        {kStrTab, kStrSz},     {kRela, kRelaSz, kRelaEnt}, {kRel, kRelSz, kRelEnt},    {kJmpRel, kPltRelSz, kPltRel},
        {kRelr, kRelrSz},      {kInitArray, kInitArraySz}, {kFiniArray, kFiniArraySz}, {kPreinitArray, kPreinitArraySz},
        {kVerDef, kVerDefNum}, {kVerNeed, kVerNeedNum}};
    for (const auto &group : kTogether) {
      // Either none of a group's tags or the whole group must be there. A kRela with its kRelaSz
      // but no kRelaEnt counts 2 of 3 and is refused.
      const size_t present =
          static_cast<size_t>(std::count_if(group.begin(), group.end(), [&](uint64_t t) { return Has(t); }));
      if (present != 0 && present != group.size())
        Fail("its dynamic section names a table without its size, or a size without its table");
    }
    if ((Has(kRelaCount) && !Has(kRela)) || (Has(kRelCount) && !Has(kRel)))
      Fail("it counts relocations it does not hold");
    // Room for the three reserved words at the table's start, which the loader may fill for lazy
    // binding.
    if (Has(kPltGot) && !InMemory(Tag(kPltGot), 3 * m_word)) Fail("its global offset table lies outside the image");
    if (!Has(kStrTab) || !Has(kSymTab)) Fail("it has no dynamic symbol or string table");
    // The string table is placed first because CheckName, and through it the symbol and version
    // checks, reads from it.
    m_strsz = Tag(kStrSz);
    m_strtab = Table(kStrTab, m_strsz, "string table");
    if (Has(kSymEnt) && Tag(kSymEnt) != (m_wide ? 24u : 16u))
      Fail("its symbols are " + std::to_string(Tag(kSymEnt)) + " bytes each");
    for (const auto &[tag, value] : m_entries)
      if (tag == kNeeded || tag == kSoName || tag == kRPath || tag == kRunPath)
        CheckName(value, "library name or path");

    // The calls depend on each other: CountSymbols sets m_symbols and m_symtab_at for those after
    // it, and CheckRelocations fills m_relative, which CheckCalledAtLoad looks up.
    CountSymbols();
    CheckSymbols();
    CheckRelocations();
    CheckCalledAtLoad();
    CheckVersions();
  }

  uint64_t SymbolSize() const { return m_wide ? 24 : 16; }

  // The symbol table's length is known only from the hash tables.
  void CountSymbols() {
    if (!Has(kHash) && !Has(kGnuHash)) Fail("it has no symbol hash table");
    m_symtab = Tag(kSymTab);
    if (Has(kHash)) {
      // Maps the two counts first, then the whole table they describe. With 3 buckets and 10
      // chains that is 8 + 4 * 13 = 60 bytes.
      const uint64_t h = Mapped(Tag(kHash), 8, "hash table");
      const uint64_t buckets = Field(h, 4), chains = Field(h + 4, 4);
      // Zero buckets is refused because a lookup takes the hash modulo this count. The upper limit
      // bounds both the walk and the seen vector.
      if (buckets == 0 || buckets + chains > kMaxSteps)
        Fail("its hash table has " + std::to_string(buckets) + " buckets");
      const uint64_t t = Mapped(Tag(kHash), 8 + 4 * (buckets + chains), "hash table");
      std::vector<bool> seen(chains);
      for (uint64_t b = 0; b < buckets; ++b)
        for (uint64_t i = Field(t + 8 + 4 * b, 4); i != 0; i = Field(t + 8 + 4 * (buckets + i), 4)) {
          if (i >= chains) Fail("its hash table names a symbol past its end");
          // The marks are shared by all buckets, so two chains that run into each other are
          // refused as well as one that returns to itself.
          if (seen[i]) Fail("its hash table's chains loop");
          seen[i] = true;
        }
      // This table has one chain slot per symbol, so the chain count is the symbol count.
      m_symbols = chains;
    }
    if (Has(kGnuHash)) {
      const uint64_t h = Mapped(Tag(kGnuHash), 16, "GNU hash table");
      const uint64_t buckets = Field(h, 4), first = Field(h + 4, 4), bloom = Field(h + 8, 4);
      // A lookup picks its filter word by masking with bloom - 1, which works just for a power of
      // two.
      if (buckets == 0 || bloom == 0 || (bloom & (bloom - 1)) || buckets > kMaxSteps || bloom > kMaxSteps)
        Fail("its GNU hash table is malformed");
      // The filter words lie between the 16-byte header and the buckets. In a 64-bit image with 2
      // filter words and 3 buckets, the buckets start at 16 + 16 = 32 and the chains at 44.
      const uint64_t bucket_at =
          Mapped(Tag(kGnuHash), 16 + bloom * m_word + 4 * buckets, "GNU hash table") + 16 + bloom * m_word;
      const uint64_t chain_addr = Tag(kGnuHash) + 16 + bloom * m_word + 4 * buckets;
      // Symbols below first are in the table but not hashed, so they count even when each bucket
      // is empty.
      uint64_t count = first;
      for (uint64_t b = 0; b < buckets; ++b) {
        uint64_t i = Field(bucket_at + 4 * b, 4);
        if (i == 0) continue;
        if (i < first) Fail("its GNU hash table names a symbol before its first");
        for (;; ++i) {
          if (i - first > kMaxSteps) Fail("its GNU hash table's chains do not end");
          // The low bit of a chain word marks the bucket's last symbol. The chain area states no
          // length, so each word is mapped on its own before it is read.
          if (Field(Mapped(chain_addr + 4 * (i - first), 4, "GNU hash table"), 4) & 1) break;
        }
        // The highest symbol reached, plus one, is the count. With first 5, a bucket of 7 and an
        // end mark on symbol 8, it becomes 9.
        count = std::max(count, i + 1);
      }
      m_symbols = Has(kHash) ? std::max(m_symbols, count) : count;
    }
    // Proves that the whole table is in the file, so CheckSymbols can step through it without
    // mapping each symbol.
    m_symtab_at = Table(kSymTab, m_symbols * SymbolSize(), "symbol table");
  }

  // Every name in the string table; the two entry points defined in code.
  void CheckSymbols() {
    bool properties = false, make = false;
    for (uint64_t k = 0; k < m_symbols; ++k) {
      const uint64_t s = m_symtab_at + k * SymbolSize();
      const uint64_t name = Field(s, 4);
      const uint64_t value = m_wide ? Field(s + 8, 8) : Field(s + 4, 4);
      const uint64_t shndx = m_wide ? Field(s + 6, 2) : Field(s + 14, 2);
      // Symbol 0 is the reserved empty one.
      if (k == 0) continue;
      CheckName(name, "symbol name");
      // Section index 0 means the symbol is wanted from elsewhere, so an imported makeModule does
      // not count as an export.
      if (shndx == 0) continue;
      const std::string n = NameAt(name);
      const bool entry = n == "getModuleProperties" || n == "makeModule";
      if (!entry) continue;
      if (!Executable(value)) Fail("its entry point " + n + " lies outside its code");
      (n == "getModuleProperties" ? properties : make) = true;
    }
    // A library may name an interpreter to run as well; without the entry points it is a program.
    if ((!properties || !make) && m_interp) throw HostError("'" + m_name + "' is a program, not a plug-in library");
    if (!properties || !make)
      throw HostError("'" + m_name + "' is not a module: it does not export " +
                      (!properties ? "getModuleProperties" : "makeModule"));
  }

  // Each relocation writes inside the image and names a symbol the table holds.
  void CheckRelocations() {
    struct Kind {
      uint64_t at, size, ent;
      bool addend;
      const char *what;
    };
    std::vector<Kind> kinds;
    const uint64_t rela = m_wide ? 24 : 12, rel = m_wide ? 16 : 8;
    if (Has(kRela)) kinds.push_back({kRela, Tag(kRelaSz), Has(kRelaEnt) ? Tag(kRelaEnt) : rela, true, "relocations"});
    if (Has(kRel)) kinds.push_back({kRel, Tag(kRelSz), Has(kRelEnt) ? Tag(kRelEnt) : rel, false, "relocations"});
    if (Has(kJmpRel)) {
      const bool with_addend = Has(kPltRel) ? Tag(kPltRel) == kRela : m_wide;
      if (Has(kPltRel) && Tag(kPltRel) != kRela && Tag(kPltRel) != kRel)
        Fail("its PLT relocations are of an unknown kind");
      kinds.push_back({kJmpRel, Tag(kPltRelSz), with_addend ? rela : rel, with_addend, "PLT relocations"});
    }
    for (const auto &k : kinds) {
      // A standard, nonzero entry size is what makes the division and the fixed field reads below
      // valid.
      if (k.ent != (k.addend ? rela : rel))
        Fail(std::string("its ") + k.what + " are " + std::to_string(k.ent) + " bytes each");
      const uint64_t at = Table(k.at, k.size, k.what);
      SameAsSection(Tag(k.at), k.size, k.what);
      // The loader applies the first `count` as relative ones without reading their kind.
      const uint64_t count_tag = k.at == kRela ? uint64_t{kRelaCount} : k.at == kRel ? uint64_t{kRelCount} : 0;
      const uint64_t relative_count = count_tag && Has(count_tag) ? Tag(count_tag) : 0;
      if (relative_count > k.size / k.ent) Fail("it counts more relative relocations than it holds");
      for (uint64_t p = at, n = 0; p + k.ent <= at + k.size; p += k.ent, ++n) {
        const uint64_t where = Word(p), info = Word(p + m_word);
        // The info word packs symbol and type: 0x0000000500000006 in a 64-bit image is symbol 5,
        // type 6, and 0x506 says the same in a 32-bit one.
        const uint64_t symbol = m_wide ? info >> 32 : info >> 8;
        const uint64_t type = m_wide ? info & 0xFFFFFFFF : info & 0xFF;
        const bool relative = type == 8;  // R_X86_64_RELATIVE, R_386_RELATIVE
        if (n < relative_count && !relative) Fail("it counts more relative relocations than it holds");
        // Remembers the addend by target address for CheckCalledAtLoad. Entries without an addend
        // store 0, which sends that method to the word in place.
        if (relative) m_relative[where] = k.addend ? Word(p + 2 * m_word) : 0;
        if (type == 0) continue;  // R_*_NONE
        if (!InMemory(where, m_word)) Fail(std::string("one of its ") + k.what + " writes outside the image");
        // A text relocation tag announces writes to read-only segments, so the writable test is
        // waived when it is present.
        if (!Writable(where) && !Has(kTextRel))
          Fail(std::string("one of its ") + k.what + " writes where the image is not writable");
        if (symbol >= m_symbols) Fail(std::string("one of its ") + k.what + " names a symbol past the symbol table");
        // An indirect function is called by the loader: it must be code.
        const bool indirect = m_wide ? type == 37 : type == 42;
        if (indirect) {
          // Without an explicit addend, the resolver's address is the word already stored at the
          // target, which must therefore be in the file.
          const uint64_t target = k.addend ? Word(p + 2 * m_word) : Word(Mapped(where, m_word, k.what));
          if (!Executable(target)) Fail("an indirect function it resolves lies outside its code");
        }
      }
    }
    if (Has(kRelr)) {
      const uint64_t at = Table(kRelr, Tag(kRelrSz), "relative relocations");
      uint64_t next = 0;
      // An even word is an address to relocate; an odd one is a bitmap for the words after it. In
      // a 64-bit image, 0x3000 covers 0x3000 and sets next to 0x3008; a following 0x5 has bit 2
      // set, so b is 1 and 0x3010 is covered. The bitmap spans 63 words, moving next to 0x3200.
      for (uint64_t p = at; p + m_word <= at + Tag(kRelrSz); p += m_word) {
        const uint64_t e = Word(p);
        if (!(e & 1)) {
          if (!InMemory(e, m_word)) Fail("one of its relative relocations writes outside the image");
          next = e + m_word;
        } else {
          const uint64_t bits = 8 * m_word - 1;
          for (uint64_t b = 0; b < bits; ++b)
            if ((e >> (b + 1)) & 1 && !InMemory(next + b * m_word, m_word))
              Fail("one of its relative relocations writes outside the image");
          next += bits * m_word;
        }
      }
    }
  }

  // What the loader calls by itself lies in the image (arrays) or its code.
  void CheckCalledAtLoad() {
    // Here the tag holds the function's own address, whereas the array tags below hold the address
    // of a list of them.
    for (uint64_t tag : {kInit, kFini})
      if (Has(tag) && !Executable(Tag(tag)))
        Fail(tag == kInit ? "its initialiser lies outside its code" : "its finaliser lies outside its code");
    for (const auto &[array, size] :
         {std::pair{kInitArray, kInitArraySz}, {kFiniArray, kFiniArraySz}, {kPreinitArray, kPreinitArraySz}}) {
      if (!Has(array)) continue;
      if (Tag(size) % m_word || Tag(size) > kMaxSpan)
        Fail("its array of functions called at load or unload is malformed");
      const uint64_t at = Mapped(Tag(array), Tag(size), "array of functions called at load or unload");
      // Each entry, as relocated (a relative relocation's addend, else the word in place), is code.
      for (uint64_t k = 0; k < Tag(size) / m_word; ++k) {
        const auto relocated = m_relative.find(Tag(array) + k * m_word);
        const uint64_t function =
            relocated != m_relative.end() && relocated->second ? relocated->second : Word(at + k * m_word);
        // Entries of 0 and of all one bits are passed over. The shift fits the second to the word
        // size: 0xFFFFFFFF in a 32-bit image.
        if (function != 0 && function != ~0ull >> (64 - 8 * m_word) && !Executable(function))
          Fail("a function it calls at load or unload lies outside its code");
      }
    }
  }

  // Version tables: as many entries as symbols, and chains that stay inside.
  void CheckVersions() {
    // Starts at 1 because indexes 0 (local) and 1 (global) are reserved and need no definition.
    uint64_t versions = 1;  // the highest version index defined or needed
    CheckVersionChains(versions);
    if ((Has(kVerDef) || Has(kVerNeed)) && !Has(kVerSym))
      Fail("it has versions without the table that gives each symbol its own");
    if (!Has(kVerSym)) return;
    const uint64_t at = Mapped(Tag(kVerSym), 2 * m_symbols, "symbol versions");
    SameAsSection(Tag(kVerSym), 2 * m_symbols, "symbol versions");
    // The top bit marks a hidden version and is not part of the index, so 0x8002 is checked as 2.
    for (uint64_t k = 0; k < m_symbols; ++k)
      if ((Field(at + 2 * k, 2) & 0x7FFF) > versions) Fail("a symbol names a version it does not define or need");
  }

  void CheckVersionChains(uint64_t &versions) {
    if (Has(kVerDef)) {
      // Links in these records are relative to the record holding them, so the walk keeps
      // addresses and maps each one anew. A definition at 0x600 with an aux offset of 20 has its
      // first name record at 0x614.
      uint64_t addr = Tag(kVerDef);
      for (uint64_t n = 0; n < Tag(kVerDefNum); ++n) {
        if (n > kMaxSteps) Fail("its version definitions do not end");
        const uint64_t d = Mapped(addr, 20, "version definitions");
        versions = std::max(versions, Field(d + 4, 2) & 0x7FFF);
        uint64_t aux = addr + Field(d + 12, 4);
        for (uint64_t c = 0; c < Field(d + 6, 2); ++c) {
          const uint64_t a = Mapped(aux, 8, "version definitions");
          CheckName(Field(a, 4), "version name");
          aux += Field(a + 4, 4);
        }
        // A zero link ends the chain even if the count promises more; going on would read the same
        // record again.
        if (!Field(d + 16, 4)) break;
        addr += Field(d + 16, 4);
      }
    }
    if (Has(kVerNeed)) {
      uint64_t addr = Tag(kVerNeed);
      for (uint64_t n = 0; n < Tag(kVerNeedNum); ++n) {
        if (n > kMaxSteps) Fail("its version needs do not end");
        // Each record names a library and heads its own list of wanted versions, whose indexes
        // raise the same maximum as the definitions do.
        const uint64_t d = Mapped(addr, 16, "version needs");
        CheckName(Field(d + 4, 4), "library name");
        uint64_t aux = addr + Field(d + 8, 4);
        for (uint64_t c = 0; c < Field(d + 2, 2); ++c) {
          const uint64_t a = Mapped(aux, 16, "version needs");
          CheckName(Field(a + 8, 4), "version name");
          versions = std::max(versions, Field(a + 6, 2) & 0x7FFF);
          if (!Field(a + 12, 4)) break;
          aux += Field(a + 12, 4);
        }
        if (!Field(d + 12, 4)) break;
        addr += Field(d + 12, 4);
      }
    }
  }

  const uint8_t *m_data;
  size_t m_size;
  bool m_wide;
  int m_word;
  std::string m_name;
  uint64_t m_phoff = 0, m_shoff = 0, m_phentsize = 0, m_phnum = 0, m_shentsize = 0, m_shnum = 0, m_shstrndx = 0;
  bool m_interp = false;
  std::vector<Segment> m_loads;
  std::vector<std::pair<uint32_t, Segment>> m_others;
  Segment m_dynamic{};
  // Dynamic entries as tag and value, in file order and with repeats kept, since Tag relies on
  // that order.
  std::vector<std::pair<uint64_t, uint64_t>> m_entries;
  uint64_t m_strtab = 0, m_strsz = 0, m_symtab = 0, m_symtab_at = 0, m_symbols = 0;
  // Target address to addend for relative relocations from the tables with full entries; packed
  // ones are not recorded and are read in place.
  std::map<uint64_t, uint64_t> m_relative;
  std::vector<std::pair<uint64_t, uint64_t>>
      m_sections;  // loaded sections: address, size  // where a relative relocation writes: its addend
};

}  // namespace

// Returns normally when the image passes and throws HostError otherwise.
void CheckElfLayout(const uint8_t *data, size_t size, int bits, const std::string &name) {
  ElfLayout(data, size, bits, name).Check();
}

}  // namespace semhost
