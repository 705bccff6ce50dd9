/*
 * Vets a plug-in file before it is loaded. The whole file is read into memory, its first bytes
 * choose the ELF or the PE check, and that check walks from the header to the tables and the file
 * ranges they name. Ranges are fetched through Image::At and refusals leave through Image::Fail as
 * a HostError, so a plain return means acceptance. Each check ends by passing the same bytes to a
 * separate layout check.
 */
#include "host/core/binary_image.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "host/core/file_bytes.h"
#include "host/core/host_error.h"
#include "host/core/image_layout.h"
#include "host/core/native_path.h"

namespace semhost {

namespace {

constexpr uint64_t kMaxImageBytes = 1ull << 30;

// This build's own kind of image.
#if defined(_WIN32)
constexpr bool kHostIsPe = true;
#else
constexpr bool kHostIsPe = false;
#endif
// Pointers of 4 bytes give 32 and of 8 give 64, the same numbers CheckElf derives from the file.
constexpr int kHostBits = sizeof(void *) * 8;
#if defined(__x86_64__) || defined(_M_X64)
constexpr uint16_t kElfMachine = 62, kPeMachine = 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
constexpr uint16_t kElfMachine = 3, kPeMachine = 0x14C;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = 183, kPeMachine = 0xAA64;
#else
// Zero switches off the machine comparison in both checks; the ELF word size is still compared.
constexpr uint16_t kElfMachine = 0, kPeMachine = 0;  // not checked
#endif

// ELF and PE number the same CPU differently (62 and 0x8664 are both 64-bit x86), so `pe` must
// match the format the number was read from.
const char *MachineName(uint16_t machine, bool pe) {
  if (pe)
    return machine == 0x14C    ? "32-bit x86"
           : machine == 0x8664 ? "64-bit x86"
           : machine == 0xAA64 ? "ARM64"
                               : "another CPU";
  return machine == 3 ? "32-bit x86" : machine == 62 ? "64-bit x86" : machine == 183 ? "ARM64" : "another CPU";
}

// Borrows the bytes without copying them, so the caller's buffer must outlive it.
class Image {
 public:
  Image(const uint8_t *data, size_t size, std::string name) : m_data(data), m_size(size), m_name(std::move(name)) {}

  [[noreturn]] void Fail(const std::string &what) const { throw HostError("'" + m_name + "' " + what); }
  // `n` bytes at `offset`, or a refusal naming `what`.
  const uint8_t *At(uint64_t offset, uint64_t n, const char *what) const {
    // Subtracting only after the first test keeps huge offsets from wrapping, as offset + n could.
    // With 100 bytes, offset 90 and n 20, 20 > 10 refuses. Offset 100 with n 0 passes and yields
    // an end pointer that must not be read.
    if (offset > m_size || n > m_size - offset)
      Fail("is cut short: its " + std::string(what) + " lies past the end of the file (" + std::to_string(m_size) +
           " bytes)");
    return m_data + offset;
  }
  size_t Size() const { return m_size; }
  const uint8_t *Data() const { return m_data; }
  const std::string &Name() const { return m_name; }

 private:
  const uint8_t *m_data;
  size_t m_size;
  std::string m_name;
};

void CheckElf(const Image &image) {
  // The 16 identification bytes come first because the class byte among them decides whether the
  // full header is 52 or 64 bytes long.
  const uint8_t *ident = image.At(0, 16, "header");
  const int bits = ident[4] == 1 ? 32 : ident[4] == 2 ? 64 : 0;
  if (!bits || ident[5] != 1)
    image.Fail("is an ELF file of a kind semhost does not load (not little-endian 32 or 64 bit)");
  const uint8_t *h = image.At(0, bits == 64 ? 64 : 52, "header");
  const uint16_t machine = static_cast<uint16_t>(LittleEndian(h + 18, 2));
  if (kHostIsPe)
    image.Fail(std::string("is a Linux shared library (") + MachineName(machine, false) +
               "), which this Windows build of semhost cannot load");
  // Both are compared because the machine number alone does not fix the word size: 62 also appears
  // in 32-bit x32 files.
  if (bits != kHostBits || (kElfMachine && machine != kElfMachine))
    image.Fail(std::string("is built for ") + MachineName(machine, false) + " (" + std::to_string(bits) +
               "-bit ELF); this semhost is " + MachineName(kElfMachine, false));
  const uint64_t phoff = bits == 64 ? LittleEndian(h + 32, 8) : LittleEndian(h + 28, 4);
  const uint64_t phentsize = LittleEndian(h + (bits == 64 ? 54 : 42), 2),
                 phnum = LittleEndian(h + (bits == 64 ? 56 : 44), 2);
  if (phnum == 0) image.Fail("is an ELF file with nothing to load");
  // Larger entries are accepted, since the loop steps by phentsize; smaller ones would let the
  // field reads below run out of their entry.
  if (phentsize < (bits == 64 ? 56u : 32u)) image.Fail("has malformed program headers");
  // Both factors are 16-bit values, so the product cannot overflow. This one check covers every
  // entry the loop reads.
  const uint8_t *ph = image.At(phoff, phentsize * phnum, "program header table");
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint8_t *p = ph + i * phentsize;
    const uint32_t type = static_cast<uint32_t>(LittleEndian(p, 4));
    if (type != 1 && type != 2) continue;  // PT_LOAD and PT_DYNAMIC are what the loader reads from the file
    const uint64_t offset = bits == 64 ? LittleEndian(p + 8, 8) : LittleEndian(p + 4, 4);
    const uint64_t filesz = bits == 64 ? LittleEndian(p + 32, 8) : LittleEndian(p + 16, 4);
    // Called only for its throw. The size used is the one in the file, since a segment's
    // zero-filled tail in memory takes up no file bytes.
    image.At(offset, filesz, type == 1 ? "segment to load" : "dynamic section");
  }
  CheckElfLayout(image.Data(), image.Size(), bits, image.Name());
}

void CheckPe(const Image &image) {
  // The four bytes at 0x3C hold the offset of the PE header, so a file of just "MZ" is refused
  // here as cut short.
  const uint64_t pe = LittleEndian(image.At(0x3C, 4, "header"), 4);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header behind it.
  const uint8_t *h = image.At(pe, 24, "PE header");
  if (std::memcmp(h, "PE\0\0", 4) != 0) image.Fail("is an MZ file without a PE image (not a Windows DLL)");
  const uint16_t machine = static_cast<uint16_t>(LittleEndian(h + 4, 2));
  if (!kHostIsPe)
    image.Fail(std::string("is a Windows DLL (") + MachineName(machine, true) +
               "), which this Linux build of semhost cannot load");
  if (kPeMachine && machine != kPeMachine)
    image.Fail(std::string("is built for ") + MachineName(machine, true) + "; this semhost is " +
               MachineName(kPeMachine, true));
  const uint64_t sections = LittleEndian(h + 6, 2), optional = LittleEndian(h + 20, 2);
  // The section table follows the optional header, whose size varies: with pe 128 and optional 240
  // it starts at 392, and each entry takes 40 bytes.
  const uint8_t *table = image.At(pe + 24 + optional, sections * 40, "section table");
  for (uint64_t i = 0; i < sections; ++i) {
    const uint8_t *s = table + i * 40;
    // Offset 20 holds the section's place in the file and 16 its size there; a section without
    // file data has zero for both and passes.
    image.At(LittleEndian(s + 20, 4), LittleEndian(s + 16, 4), "section");
  }
  CheckPeLayout(image.Data(), image.Size(), image.Name());
}

// Only a regular file is read: a named pipe would hold the read for ever,
// and a folder or device is no plug-in.
void CheckRegularFile(const std::string &path) {
  FileStatus st;
  if (StatFile(path, st) != 0) throw HostError("cannot open '" + path + "': " + std::strerror(errno));
  if (S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) throw HostError("'" + path + "' is a folder, not a plug-in file");
#if defined(S_ISFIFO)
  // Where the macro is missing, a pipe falls through to the general refusal below.
  if (S_ISFIFO(st.st_mode)) throw HostError("'" + path + "' is a named pipe, not a plug-in file");
#endif
  throw HostError("'" + path + "' is a device or other special file, not a plug-in file");
}

}  // namespace

void CheckLoadableImage(const uint8_t *data, size_t size, const std::string &name) {
  const Image image(data, size, name);
  // The size test runs first, so empty input is never dereferenced. The literal is split because
  // "\x7FELF" would take the E as another hex digit.
  if (size >= 4 && std::memcmp(data,
                               "\x7F"
                               "ELF",
                               4) == 0)
    return CheckElf(image);
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') return CheckPe(image);
  image.Fail(size == 0 ? "is empty" : "is not a plug-in library (neither an ELF nor a PE image)");
}

void CheckLoadableImage(const std::string &path) {
  CheckRegularFile(path);
  // The vector lives until the check returns, which the borrowing Image relies on.
  const std::vector<uint8_t> bytes = ReadFileBytes(path, kMaxImageBytes, "a plug-in");
  CheckLoadableImage(bytes.data(), bytes.size(), path);
}

}  // namespace semhost
