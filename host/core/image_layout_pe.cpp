// The PE half of image_layout.h: the optional header and section table as the
// loader lays the image out, then the data directories it follows at load
// (exports, imports, delayed imports, base relocations, thread-local data,
// resources), each read where it lies in the laid-out image and in a section
// the loader may read.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "host/core/file_bytes.h"
#include "host/core/host_error.h"
#include "host/core/image_layout.h"

namespace semhost {

namespace {

constexpr uint64_t kMaxImage = 1ull << 30;
constexpr uint64_t kMaxSteps = 1ull << 20;

enum Directory {
  kExport = 0,
  kImport = 1,
  kResource = 2,
  kBaseReloc = 5,
  kTls = 9,
  kLoadConfig = 10,
  kImportAddresses = 12,
  kDelayImport = 13
};
// Tested in the file header's characteristics to tell a library from a program.
constexpr uint32_t kDllFlag = 0x2000;                                        // IMAGE_FILE_DLL
constexpr uint32_t kCode = 0x20, kExecute = 0x20000000, kRead = 0x40000000;  // section characteristics

// The directories the system loader itself reads while it maps the image, runs
// its start-up code and looks up exports: a section holding one must be
// readable, or the loader faults under its own lock.
const struct {
  Directory index;
  const char *what;
} kLoaderReads[] = {
    {kExport, "export table"},           {kImport, "import table"},   {kImportAddresses, "import addresses"},
    {kResource, "resource directory"},   {kBaseReloc, "relocations"}, {kTls, "thread-local data"},
    {kLoadConfig, "load configuration"},
};
// The resource tree's levels as the loader looks a resource up: type, name, language.
constexpr int kResourceLevels = 3;

// One section header: rva and vsize place it in memory, raw and raw_size in the file. The two
// sizes may differ, and Span reads no further than the smaller.
struct Section {
  uint64_t rva, vsize, raw, raw_size;
  uint32_t flags;
};

// Checks a PE image by first fixing its layout and then following its directories. ReadHeaders and
// ReadSections set the bounds and fill m_list; after that, Span and Mapped turn addresses relative
// to the image into file offsets, and the directory checks read through them. The first broken
// rule throws HostError. The object points into the caller's bytes and must not outlive them.
class PeLayout {
 public:
  PeLayout(const uint8_t *data, size_t size, const std::string &name) : m_data(data), m_size(size), m_name(name) {}

  // The two readers must run first, since the other steps use m_list and the header values. The
  // entry point is optional in a library, so 0 is passed over.
  void Check() {
    ReadHeaders();
    ReadSections();
    CheckReadable();
    CheckExports();
    CheckImports(kImport);
    CheckImports(kDelayImport);
    CheckRelocations();
    CheckTls();
    CheckResources();
    if (m_entry && !Executable(m_entry)) Fail("its entry point lies outside its code");
  }

 private:
  [[noreturn]] void Fail(const std::string &what) const {
    throw HostError("'" + m_name + "' is not an image the system loader can map safely: " + what);
  }
  bool InFile(uint64_t offset, uint64_t n) const { return offset <= m_size && n <= m_size - offset; }
  // Each read checks its own range, so a wild offset ends in a refusal even where the caller did
  // not map it first.
  uint64_t Field(uint64_t offset, int n) const {
    if (!InFile(offset, static_cast<uint64_t>(n))) Fail("its headers lie past the end of the file");
    return LittleEndian(m_data + offset, n);
  }

  void ReadHeaders() {
    const uint64_t pe = Field(0x3C, 4);
    const uint64_t characteristics = Field(pe + 22, 2);
    m_sections = Field(pe + 6, 2);
    const uint64_t optional_size = Field(pe + 20, 2);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const uint64_t opt = pe + 24;
    const uint64_t magic = Field(opt, 2);
    if (magic != 0x10B && magic != 0x20B) Fail("its optional header is of no known kind");
    m_wide = magic == 0x20B;
    if (!(characteristics & kDllFlag)) throw HostError("'" + m_name + "' is a program, not a plug-in library");
    m_word = m_wide ? 8 : 4;
    m_entry = Field(opt + 16, 4);
    m_base = m_wide ? Field(opt + 24, 8) : Field(opt + 28, 4);
    const uint64_t section_align = Field(opt + 32, 4), file_align = Field(opt + 36, 4);
    m_image = Field(opt + 56, 4);
    m_headers = Field(opt + 60, 4);
    // The directories come 16 bytes later in the 64-bit form. Their count is the 4 bytes just
    // before them.
    const uint64_t dirs_at = opt + (m_wide ? 112 : 96);
    m_directories = Field(dirs_at - 4, 4);
    // The section table starts where the optional header ends, so directories running past it
    // would be read out of section headers. Sixteen of them in the 64-bit form need 112 + 128 =
    // 240 bytes.
    if (m_directories > 16 || dirs_at + 8 * m_directories > opt + optional_size)
      Fail("its data directories do not fit its optional header");
    m_dirs_at = dirs_at;
    m_table = opt + optional_size;
    // Zero is tested separately, because the power-of-two test alone would let it through.
    // ReadSections later divides and masks by the section alignment.
    if (!section_align || (section_align & (section_align - 1)) || !file_align || (file_align & (file_align - 1)) ||
        file_align > section_align || section_align > kMaxImage)
      Fail("its section and file alignments are not powers of two, the first no smaller");
    m_align = section_align;
    if (m_image == 0 || m_image > kMaxImage)
      Fail("its size in memory (" + std::to_string(m_image) + " bytes) is not one semhost loads");
    // Images are placed on 64 KiB boundaries. m_image is already capped above, so the subtraction
    // stays positive.
    if (m_base % 0x10000 || m_base > (m_wide ? 1ull << 47 : 1ull << 32) - m_image)
      Fail("its preferred address is not one an image can take");
    // Span treats addresses below m_headers as file offsets, so the headers must fit in both the
    // image and the file and must reach past the last 40-byte section header.
    if (m_headers > m_image || m_headers > m_size || m_headers < m_table + 40 * m_sections)
      Fail("its headers' size does not hold its section table");
  }

  void ReadSections() {
    if (m_sections == 0 || m_sections > 96) Fail("it has " + std::to_string(m_sections) + " sections");
    // The first section may start no earlier than the headers rounded up: 0x400 bytes of headers
    // with an alignment of 0x1000 give 0x1000.
    uint64_t end = (m_headers + m_align - 1) & ~(m_align - 1);
    for (uint64_t i = 0; i < m_sections; ++i) {
      const uint64_t s = m_table + 40 * i;
      Section section{Field(s + 12, 4), Field(s + 8, 4), Field(s + 20, 4), Field(s + 16, 4),
                      static_cast<uint32_t>(Field(s + 36, 4))};
      // A zero memory size means the raw size is used, and the checks below see the corrected
      // value.
      if (section.vsize == 0) section.vsize = section.raw_size;
      const std::string which = "section " + std::to_string(i + 1);
      if (section.rva % m_align) Fail(which + " is not aligned as its header says");
      // Comparing with the previous end also forces ascending order, so an address falls in at
      // most one section.
      if (section.rva < end) Fail(which + " overlaps the one before it (or the headers)");
      if (section.rva > m_image || section.vsize > m_image - section.rva)
        Fail(which + " lies past the image's size in memory");
      if (section.raw_size && !InFile(section.raw, section.raw_size)) Fail(which + " lies past the end of the file");
      // The loader would map file bytes into a section meant to start zeroed.
      if (!section.raw_size && section.raw)
        Fail(which + " has no data in the file but a raw-data pointer of " + std::to_string(section.raw) +
             " (it must be 0)");
      // The next section must start at or after this one's aligned end: 0x1000 with a size of
      // 0x1234 ends at 0x3000.
      end = section.rva + ((section.vsize + m_align - 1) & ~(m_align - 1));
      m_list.push_back(section);
    }
  }

  // The file offset of `rva` in the laid-out image and how many bytes of its
  // section follow it there, or a refusal naming `what`.
  std::pair<uint64_t, uint64_t> Span(uint64_t rva, const std::string &what) const {
    // The headers are mapped one to one, so here the address is also the file offset.
    if (rva < m_headers) return {rva, m_headers - rva};
    for (const auto &s : m_list) {
      // Bytes past the raw size are zero fill with no place in the file, and those past the memory
      // size are not used. For a section at 0x2000 with raw 0x600, vsize 0x150 and raw_size 0x200,
      // address 0x2010 gives offset 0x610 with 0x140 bytes left.
      const uint64_t size = std::min(s.vsize, s.raw_size);
      if (rva >= s.rva && rva - s.rva < size) return {s.raw + (rva - s.rva), size - (rva - s.rva)};
    }
    Fail("its " + what + " lies outside its sections");
  }
  // The range must stay in the one section, or in the headers, where it starts.
  uint64_t Mapped(uint64_t rva, uint64_t n, const std::string &what) const {
    const auto [at, left] = Span(rva, what);
    if (n > left) Fail("its " + what + " lies outside its sections");
    return at;
  }
  // Bounds a range by the image size alone, for places written in memory that may have no bytes in
  // the file.
  bool InImage(uint64_t rva, uint64_t n) const { return rva <= m_image && n <= m_image - rva; }
  // Either flag is enough. An address in the headers or in a gap between sections gives false.
  bool Executable(uint64_t rva) const {
    for (const auto &s : m_list)
      if (rva >= s.rva && rva - s.rva < s.vsize) return s.flags & (kCode | kExecute);
    return false;
  }
  uint64_t Word(uint64_t offset) const { return Field(offset, m_word); }
  // A text at `rva`, ended inside its section.
  std::string Text(uint64_t rva, const char *what) const {
    const auto [at, left] = Span(rva, what);
    const uint8_t *end = std::find(m_data + at, m_data + at + left, 0);
    if (end == m_data + at + left) Fail(std::string("a ") + what + " runs past the end of its section");
    return std::string(m_data + at, end);
  }
  // A data directory's place, when it is there.
  bool Directory(int index, uint64_t &rva, uint64_t &size, const char *what) const {
    // An index past the count and a zero address both mean the directory is absent. A present one
    // must have its stated size backed by the file, or Mapped refuses it.
    if (static_cast<uint64_t>(index) >= m_directories) return false;
    rva = Field(m_dirs_at + 8 * index, 4);
    size = Field(m_dirs_at + 8 * index + 4, 4);
    if (rva == 0) return false;
    Mapped(rva, size, what);
    return true;
  }

  // A directory placed in the headers matches no section and passes this test.
  void CheckReadable() const {
    for (const auto &d : kLoaderReads) {
      if (static_cast<uint64_t>(d.index) >= m_directories) continue;
      const uint64_t rva = Field(m_dirs_at + 8 * d.index, 4);
      if (rva == 0) continue;
      for (size_t i = 0; i < m_list.size(); ++i) {
        const Section &s = m_list[i];
        if (rva >= s.rva && rva - s.rva < s.vsize && !(s.flags & kRead))
          Fail("section " + std::to_string(i + 1) + " holds its " + d.what + " but is not readable");
      }
    }
  }

  void CheckExports() {
    uint64_t rva, size;
    if (!Directory(kExport, rva, size, "export table") || size < 40)
      throw HostError("'" + m_name + "' is not a module: it does not export getModuleProperties");
    const uint64_t e = Mapped(rva, 40, "export table");
    const uint64_t functions = Field(e + 20, 4), names = Field(e + 24, 4);
    if (functions > kMaxSteps || names > functions) Fail("its export table counts are malformed");
    // Three arrays work together: name k goes with ordinal k, and that ordinal indexes the
    // functions. If name 1 has ordinal 3, its function's address is at function_at + 12.
    const uint64_t function_at = Mapped(Field(e + 28, 4), 4 * functions, "exported functions");
    const uint64_t name_at = Mapped(Field(e + 32, 4), 4 * names, "exported names");
    const uint64_t ordinal_at = Mapped(Field(e + 36, 4), 2 * names, "exported names");
    bool properties = false, make = false;
    for (uint64_t k = 0; k < names; ++k) {
      const std::string n = Text(Field(name_at + 4 * k, 4), "exported name");
      if (n != "getModuleProperties" && n != "makeModule") continue;
      const uint64_t ordinal = Field(ordinal_at + 2 * k, 2);
      if (ordinal >= functions) Fail("its export " + n + " points past its functions");
      // This also refuses a forwarded export, whose address points to text in the export table,
      // unless that text lies in a section marked as code.
      if (!Executable(Field(function_at + 4 * ordinal, 4))) Fail("its entry point " + n + " lies outside its code");
      (n == "getModuleProperties" ? properties : make) = true;
    }
    if (!properties || !make)
      throw HostError("'" + m_name + "' is not a module: it does not export " +
                      (!properties ? "getModuleProperties" : "makeModule"));
  }

  // Ordinary and delayed imports differ in entry size and field positions but share the same walk:
  // per library, a list of thunks ended by a zero word.
  void CheckImports(int directory) {
    uint64_t rva, size;
    const bool delayed = directory == kDelayImport;
    const char *what = delayed ? "delayed imports" : "import table";
    if (!Directory(directory, rva, size, what)) return;
    const uint64_t entry = delayed ? 32 : 20;
    for (uint64_t k = 0;; ++k) {
      if (k > 4096) Fail(std::string("its ") + what + " does not end");
      const uint64_t d = Mapped(rva + k * entry, entry, what);
      // The list has no count; an entry of all zero bytes ends it.
      bool empty = true;
      for (uint64_t b = 0; b < entry; ++b) empty = empty && m_data[d + b] == 0;
      if (empty) break;
      Text(Field(d + (delayed ? 4 : 12), 4), "library name");
      const uint64_t names = Field(d + (delayed ? 16 : 0), 4), addresses = Field(d + (delayed ? 12 : 16), 4);
      // The loader overwrites the address table, so names are normally read from a separate table.
      // When that is absent, the address table holds the same words before loading.
      const uint64_t walk = names ? names : addresses;
      uint64_t count = 0;
      for (;; ++count) {
        if (count > kMaxSteps) Fail(std::string("its ") + what + " do not end");
        const uint64_t thunk = Word(Mapped(walk + count * m_word, m_word, what));
        if (thunk == 0) break;
        // The top bit of a thunk marks an import by number, which has no name to check.
        const bool by_ordinal = thunk >> (8 * m_word - 1);
        // The name follows a 2-byte hint, so a thunk of 0x2340 has its text at 0x2342.
        if (!by_ordinal) Text((thunk & 0x7FFFFFFF) + 2, "imported name");
      }
      // The address table is written at load, so it is held to the image bounds with its closing
      // zero word included.
      if (!InImage(addresses, (count + 1) * m_word)) Fail(std::string("its ") + what + " write outside the image");
    }
  }

  void CheckRelocations() {
    uint64_t rva, size;
    if (!Directory(kBaseReloc, rva, size, "relocations")) return;
    const uint64_t at = Mapped(rva, size, "relocations");
    for (uint64_t p = at; p + 8 <= at + size;) {
      const uint64_t page = Field(p, 4), block = Field(p + 4, 4);
      // A block counts its own 8-byte header, so a smaller value is malformed, and 0 would keep p
      // from advancing.
      if (block < 8 || block % 2 || block > at + size - p) Fail("its relocations are malformed");
      for (uint64_t e = p + 8; e + 2 <= p + block; e += 2) {
        // The top 4 bits are the kind and the low 12 the place in the page. On page 0x3000, 0xA018
        // is kind 10 at 0x3018 and covers 8 bytes.
        const uint64_t v = Field(e, 2), type = v >> 12, target = page + (v & 0xFFF);
        // Kind 0 is padding that keeps blocks aligned and writes nothing.
        if (type == 0) continue;
        if (type != 3 && type != 10)
          Fail("it has relocations of a kind semhost does not load (" + std::to_string(type) + ")");
        if (!InImage(target, type == 3 ? 4 : 8)) Fail("one of its relocations writes outside the image");
      }
      p += block;
    }
  }

  // Thread-local data and the callbacks the loader calls with it, by address.
  void CheckTls() {
    uint64_t rva, size;
    if (!Directory(kTls, rva, size, "thread-local data")) return;
    // Four pointer-sized fields and two 4-byte ones: 40 bytes in a 64-bit image, 24 in a 32-bit
    // one.
    const uint64_t t = Mapped(rva, 3 * m_word + 4 + 4 + m_word, "thread-local data");
    // This directory holds full addresses based on the preferred base, not relative ones. With a
    // base of 0x180000000, 0x180003010 becomes 0x3010.
    const auto to_rva = [&](uint64_t va, uint64_t n, const char *what) {
      if (va < m_base || !InImage(va - m_base, n)) Fail(std::string("its ") + what + " lies outside the image");
      return va - m_base;
    };
    const uint64_t start = Word(t), end = Word(t + m_word);
    if (end < start) Fail("its thread-local data ends before it starts");
    to_rva(start, end - start, "thread-local data");
    to_rva(Word(t + 2 * m_word), 4, "thread-local index");
    const uint64_t callbacks = Word(t + 3 * m_word);
    if (!callbacks) return;
    const uint64_t list = to_rva(callbacks, m_word, "thread-local callbacks");
    // The callback list ends with a zero word and has no count, so its length is capped here.
    for (uint64_t k = 0;; ++k) {
      if (k > 4096) Fail("its thread-local callbacks do not end");
      const uint64_t callback = Word(Mapped(list + k * m_word, m_word, "thread-local callbacks"));
      if (!callback) break;
      if (!Executable(to_rva(callback, 1, "thread-local callback")))
        Fail("a thread-local callback lies outside its code");
    }
  }

  // The resource tree, walked as the loader looks a resource up: every
  // directory, entry, name and data entry inside the resource directory's
  // section, no deeper than its three levels, and each resource's data inside
  // a section.
  void CheckResources() {
    uint64_t rva, size;
    if (!Directory(kResource, rva, size, "resource directory")) return;
    const auto [root, left] = Span(rva, "resource directory");
    uint64_t steps = 0;
    // Offsets inside the tree count from root, and left is how much of the section follows it. The
    // step count is shared by the whole walk.
    WalkResources(root, left, 0, 0, steps);
  }
  // The level limit stops a directory that points back to itself, while steps caps the total when
  // many entries lead to the same subtree.
  void WalkResources(uint64_t root, uint64_t left, uint64_t offset, int level, uint64_t &steps) {
    const auto inside = [&](uint64_t at, uint64_t n) {
      if (at > left || n > left - at) Fail("its resource tree leaves the resource directory's section");
      return root + at;
    };
    const uint64_t d = inside(offset, 16);
    // Named entries come first and numbered ones follow in the same array, so the two counts are
    // added.
    const uint64_t entries = Field(d + 12, 2) + Field(d + 14, 2);
    const uint64_t list = inside(offset + 16, 8 * entries);
    for (uint64_t k = 0; k < entries; ++k) {
      if (++steps > kMaxSteps) Fail("its resource tree does not end");
      const uint64_t name = Field(list + 8 * k, 4), target = Field(list + 8 * k + 4, 4);
      if (name & 0x80000000u) {
        const uint64_t text = name & 0x7FFFFFFF;
        // The inner call proves the 2-byte length is readable before it is used. A length of 5 at
        // 0x100 needs 10 bytes from 0x102, as characters are two bytes each.
        inside(text + 2, 2 * Field(inside(text, 2), 2));
      }
      // The high bit marks a subdirectory; without it the target is a data entry.
      if (target & 0x80000000u) {
        if (level + 1 >= kResourceLevels) Fail("its resource tree is deeper than the loader's three levels");
        WalkResources(root, left, target & 0x7FFFFFFF, level + 1, steps);
      } else {
        const uint64_t entry = inside(target, 16);
        // Unlike the offsets in the tree, this address is relative to the image, so it goes
        // through Mapped and may lie in another section.
        Mapped(Field(entry, 4), Field(entry + 4, 4), "resource data");
      }
    }
  }

  const uint8_t *m_data;
  size_t m_size;
  std::string m_name;
  bool m_wide = false;
  int m_word = 4;
  // Set by ReadHeaders. m_table and m_dirs_at are file offsets, while m_entry is relative to the
  // image base.
  uint64_t m_sections = 0, m_entry = 0, m_base = 0, m_image = 0, m_headers = 0, m_directories = 0, m_dirs_at = 0,
           m_table = 0, m_align = 1;
  std::vector<Section> m_list;
};

}  // namespace

void CheckPeLayout(const uint8_t *data, size_t size, const std::string &name) { PeLayout(data, size, name).Check(); }

}  // namespace semhost
