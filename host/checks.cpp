/*
 * Defines the table of checks that test a module library, and the function that runs one of them.
 * Each check takes a Context and loads the plug-in itself, so no check depends on what another
 * left behind. Some work on the raw entry points and records; the others drive the module through
 * AudioInstance or Session. A check ends by returning a Result or, from any depth, by throwing an
 * Outcome, which RunInProcess turns back into a Result. Checks that use random data seed their
 * generator from the context, so a run can be repeated.
 */
#include "checks.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

#include "alloc_hook.h"
#include "audio_instance.h"
#include "host_error.h"
#include "plugin.h"
#include "session.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <elf.h>
#include <link.h>

#include <fstream>
#include <iterator>
#endif

namespace semhost::check {

namespace {

// Thrown to end a check early. It does not derive from std::exception, so a handler for that type
// lets it pass, and RunInProcess needs a handler of its own for it.
struct Outcome {
  Status status;
  std::string message;
};

// Throwing instead of returning lets helpers such as ExportedNames end the whole check, while the
// Plugin and Session objects on the stack are still destroyed on the way out.
[[noreturn]] void Fail(const std::string &why) { throw Outcome{Status::Failed, why}; }
[[noreturn]] void Skip(const std::string &why) { throw Outcome{Status::Skipped, why}; }

// The message is an ordinary argument, so it is built even when the condition holds. Checks that
// measure the heap must therefore read their counters before they call this.
void Expect(bool ok, const std::string &why) {
  if (!ok) Fail(why);
}

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 are enough for any
// 64-bit value.
std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// A host callback for raw records: answers nothing, records nothing.
se_result_t SE_CDECL QuietHost(void *, int32_t, int32_t, int32_t, void *, float) { return 0; }

// Opcodes the interface leaves unassigned, in both directions' ranges.
std::vector<int32_t> UnknownOpcodes(std::initializer_list<int32_t> known, int32_t upto) {
  // The bound upto is inclusive, and the seven far-off values below are added without being
  // compared with the known ones. With known {0, 1} and upto 3 the result is 2, 3 and then those
  // seven.
  std::vector<int32_t> out;
  for (int32_t op = 0; op <= upto; ++op) {
    bool is_known = false;
    for (int32_t k : known) is_known |= k == op;
    if (!is_known) out.push_back(op);
  }
  // These lie well outside the scanned range: negative numbers and both ends of int32 catch a
  // dispatcher that uses the opcode as an unchecked table index.
  for (int32_t op : {100, 1000, 65535, -1, -2, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max()})
    out.push_back(op);
  return out;
}

// --- library -----------------------------------------------------------------

Result LibraryLoad(const Context &c) {
  const Plugin p(c.plugin);
  ModuleDescription a, b;
  // Zeroing both structures first means that a field the module leaves alone compares equal, and
  // an unset string is a null pointer, not stack garbage.
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  Expect(p.GetModuleProperties()(0, &a) == 1 && p.GetModuleProperties()(0, &b) == 1,
         "index 0 does not answer 1 every time");
  // Two nulls are equal, and a null never equals a string. strcmp is reached only when both
  // pointers are set, because the first half has already ruled out a single null.
  const auto same = [](const char *x, const char *y) {
    return (x == nullptr) == (y == nullptr) && (!x || std::strcmp(x, y) == 0);
  };
  Expect(same(a.name, b.name) && same(a.id, b.id) && same(a.about, b.about) && a.flags == b.flags,
         "index 0 answers differently the second time");
  Expect(a.name && *a.name, "the description has no name");
  for (int32_t index : {1, 2, -1, 100}) {
    ModuleDescription d;
    // The fill pattern makes stray writes show up: whatever the module changes for an index it
    // refuses will differ from the copy taken next.
    std::memset(&d, 0x5A, sizeof d);
    ModuleDescription before = d;
    Expect(p.GetModuleProperties()(index, &d) == 0, "index " + std::to_string(index) + " answers");
    // A refused index may still report the interface revision, so that one field is put back
    // before the whole structure is compared.
    d.interface_revision = before.interface_revision;
    Expect(std::memcmp(&d, &before, sizeof d) == 0,
           "index " + std::to_string(index) + " writes more than the revision");
  }
  // A different revision alone does not fail the check, since everything above has already been
  // shown to work; it is reported as a warning.
  if (a.interface_revision != SE_INTERFACE_REVISION)
    return {Status::Warning, "interface revision " + std::to_string(a.interface_revision)};
  return {};
}

// Returns the names a library offers to others. On Linux it parses the file's bytes without asking
// the loader; on Windows it walks the export directory of the mapped image. A file it cannot read
// this way ends the calling check through Fail.
std::vector<std::string> ExportedNames(const std::string &path) {
  std::vector<std::string> names;
#if defined(__linux__)
  std::ifstream f(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An unreadable file gives an empty string and also ends here. The test must come before the
  // copy, which reads a full header.
  if (data.size() < sizeof(ElfW(Ehdr))) Fail("not an ELF file");
  ElfW(Ehdr) eh;
  // Headers are copied out instead of being read through a cast pointer, because nothing
  // guarantees that an offset in the file is suitably aligned for the structure.
  std::memcpy(&eh, data.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) Fail("not an ELF file");
  for (int i = 0; i < eh.e_shnum; ++i) {
    // Section headers lie e_shentsize bytes apart, starting at e_shoff. With 64-byte entries,
    // section 3 starts 192 bytes into the table.
    const size_t at = eh.e_shoff + static_cast<size_t>(i) * eh.e_shentsize;
    if (at + sizeof(ElfW(Shdr)) > data.size()) Fail("truncated section table");
    ElfW(Shdr) sh;
    std::memcpy(&sh, data.data() + at, sizeof sh);
    // Only the dynamic symbol table matters to the loader. The full symbol table, if the file has
    // one, also lists internal names that are not exports.
    if (sh.sh_type != SHT_DYNSYM) continue;
    ElfW(Shdr) strtab;
    std::memcpy(&strtab, data.data() + eh.e_shoff + static_cast<size_t>(sh.sh_link) * eh.e_shentsize,
                sizeof strtab);
    for (size_t k = 0; k < sh.sh_size / sizeof(ElfW(Sym)); ++k) {
      ElfW(Sym) sym;
      // Tests the end of entry k, hence k + 1: with 24-byte entries, entry 2 needs the file to
      // reach 72 bytes past the table's start.
      if (sh.sh_offset + (k + 1) * sizeof sym > data.size()) Fail("truncated symbol table");
      std::memcpy(&sym, data.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
      // The binding is the upper four bits of st_info: 0x12 gives 1, a global symbol. The 32-bit
      // format packs this byte the same way, so the ELF64 macro serves both.
      const int bind = ELF64_ST_BIND(sym.st_info);
      // An undefined section index marks a symbol the library imports, and local symbols cannot be
      // seen from outside, so neither counts as an export.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT) continue;
      names.emplace_back(data.c_str() + strtab.sh_offset + sym.st_name);
    }
  }
#elif defined(_WIN32)
  // With this flag Windows maps the image without calling its DllMain or loading the libraries it
  // depends on. The handle is the address of the mapping, which is why relative addresses can
  // simply be added to it.
  HMODULE m = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!m) Fail("cannot map the file");
  const auto *base = reinterpret_cast<const unsigned char *>(m);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const auto &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A zero address means the image has no export directory. The list then stays empty and
  // LibraryExports reports the missing entry points.
  if (dir.VirtualAddress) {
    const auto *ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *name_rvas = reinterpret_cast<const DWORD *>(base + ex->AddressOfNames);
    for (DWORD k = 0; k < ex->NumberOfNames; ++k)
      names.emplace_back(reinterpret_cast<const char *>(base + name_rvas[k]));
    if (ex->NumberOfFunctions != ex->NumberOfNames)
      names.push_back("(" + std::to_string(ex->NumberOfFunctions - ex->NumberOfNames) + " by ordinal)");
  }
  // The names were copied into strings above, so none of them points into the image once this load
  // is released.
  FreeLibrary(m);
#else
  Skip("export tables are read on Linux and Windows only");
#endif
  return names;
}

Result LibraryExports(const Context &c) {
  const Plugin p(c.plugin);  // loads, or says why not
  std::vector<std::string> extra;
  int found = 0;
  for (const auto &n : ExportedNames(c.plugin)) {
    if (n == "getModuleProperties" || n == "makeModule") ++found;
    else extra.push_back(n);
  }
  Expect(found == 2, "the two entry points are not both exported by name");
  if (!extra.empty()) {
    std::string list;
    // At most eight names are listed, while the count covers them all: 20 extra exports give
    // "exports 20 more:" followed by the first eight.
    for (size_t i = 0; i < extra.size() && i < 8; ++i) list += (i ? ", " : "") + extra[i];
    Fail("exports " + std::to_string(extra.size()) + " more: " + list);
  }
  return {};
}

Result LibraryKinds(const Context &c) {
  const Plugin p(c.plugin);
  // Kinds 1 and 2 are the audio and GUI halves requested below, so these values sit on both sides
  // of that pair and far from it.
  for (int32_t kind : {0, 3, -1, 100})
    Expect(p.MakeModule()(0, kind, &QuietHost, 1) == nullptr, "kind " + std::to_string(kind) + " is not refused");
  for (int32_t index : {1, -1, 7})
    Expect(p.MakeModule()(index, 1, &QuietHost, 1) == nullptr, "index " + std::to_string(index) + " is not refused");
  auto *audio = static_cast<ModuleRecord *>(p.MakeModule()(0, 1, &QuietHost, 1));
  Expect(audio != nullptr, "kind 1 gives no audio half");
  Expect(audio->magic == SE_AUDIO_MAGIC, "kind 1's record has magic " + Hex(audio->magic));
  // The record was made by the module, so it is given back through its own dispatcher and not
  // freed here. It must not be read after this call.
  audio->dispatcher(audio, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  auto *gui = static_cast<GuiRecord *>(p.MakeModule()(0, 2, &QuietHost, 1));
  // A module without a GUI half is allowed and answers null here; the test further down only
  // compares that with its flags.
  if (gui) {
    Expect(gui->magic == SE_GUI_MAGIC, "kind 2's record has magic " + Hex(gui->magic));
    gui->dispatcher(gui, GUIOP_CLOSE, 0, 0, nullptr, 0);
  }
  // Both bits have to be set: flags of 0x100 alone give 0x100, not 0x180, and count as not
  // flagged.
  const bool flagged = (p.Description().flags & 0x180) == 0x180;
  // The GUI record is closed by now, so the pointer is only compared with null. A mismatch in
  // either direction is a warning.
  if (flagged != (gui != nullptr))
    return {Status::Warning, gui ? "a GUI half without flags 0x180" : "flags 0x180 without a GUI half"};
  return {};
}

// --- records -----------------------------------------------------------------

Result RecordsAudio(const Context &c) {
  const Plugin p(c.plugin);
  // The handle 4321 is just a recognisable number; it should come back unchanged in the record's
  // host_handle.
  auto *r = static_cast<ModuleRecord *>(p.MakeModule()(0, 1, &QuietHost, 4321));
  Expect(r != nullptr, "kind 1 gives no audio half");
  // Problems are collected instead of failing at the first, so a single run names every field that
  // is wrong.
  std::string bad;
  if (r->magic != SE_AUDIO_MAGIC) bad += " magic " + Hex(r->magic) + ";";
  if (r->version != 1) bad += " version " + std::to_string(r->version) + ";";
  if (r->host_handle != 4321) bad += " host handle not kept;";
  if (!r->object) bad += " no object;";
  if (r->reserved0 != 0) bad += " reserved word set;";
  for (int32_t w : r->reserved1) if (w) bad += " reserved words set;";
  if (!r->dispatcher || !r->process_function || !r->event_function) bad += " an entry point is null;";
  if (r->sample_rate != 44100.0f) bad += " sample rate " + std::to_string(r->sample_rate) + ";";
  if (r->block_size != 1024) bad += " block size " + std::to_string(r->block_size) + ";";
  // The dispatcher is called only on a record whose fields all passed, since a wrong layout could
  // make it a bad pointer.
  if (bad.empty() && r->dispatcher) {
    // The rate travels in the float argument and the block size in the integer value. Both are
    // then read straight from the record, where the module has to store them.
    r->dispatcher(r, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    r->dispatcher(r, MOD_SET_BLOCK_SIZE, 0, 333, nullptr, 0.0f);
    if (r->sample_rate != 48000.0f || r->block_size != 333) bad += " rate or size not stored;";
    // Close comes last because the record may be gone afterwards; only the answer is looked at.
    if (r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f) != 1) bad += " close does not answer 1;";
  }
  Expect(bad.empty(), "audio record:" + bad);
  return {};
}

Result RecordsGui(const Context &c) {
  const Plugin p(c.plugin);
  auto *g = static_cast<GuiRecord *>(p.MakeModule()(0, 2, &QuietHost, 4321));
  if (!g) Skip("no GUI half");
  std::string bad;
  if (g->magic != SE_GUI_MAGIC) bad += " magic " + Hex(g->magic) + ";";
  if (g->version != 1) bad += " version;";
  if (g->host_handle != 4321) bad += " host handle not kept;";
  if (!g->object || !g->dispatcher) bad += " no object or dispatcher;";
  for (int32_t w : g->reserved) if (w) bad += " reserved words set;";
  // The short circuit keeps a null or doubtful dispatcher from being called: close is sent only if
  // every earlier test passed.
  if (bad.empty() && g->dispatcher(g, GUIOP_CLOSE, 0, 0, nullptr, 0) != 1) bad += " close does not answer 1;";
  Expect(bad.empty(), "GUI record:" + bad);
  return {};
}

// --- pins --------------------------------------------------------------------

Result PinDescriptions(const Context &c) {
  const Plugin p(c.plugin);
  const AudioInstance a(p, HostSettings{});
  const auto &pins = a.Pins();
  // Warnings are gathered over all pins, whereas a broken rule throws at once. They are therefore
  // reported only if no pin fails.
  std::string warn;
  for (size_t i = 0; i < pins.size(); ++i) {
    const PinDescription &d = pins[i];
    const std::string at = "pin " + std::to_string(d.index) + " \"" + d.name + "\": ";
    Expect(!d.name.empty(), at + "no name");
    Expect(d.direction == DR_INPUT || d.direction == DR_OUT || d.direction == DR_PARAMETER,
           at + "unknown direction " + std::to_string(d.direction));
    const int t = d.data_type;
    Expect(t >= 0 && t <= 8, at + "unknown data type " + std::to_string(t));
    if (t == 3 || t == 7) warn += at + "data type " + std::to_string(t) + " gets no storage; ";
    // A pin that asks to be stored in the patch must also be private, an output, or flagged for UI
    // communication. An input with IO_PATCH_STORE and neither other flag fails.
    Expect(!(d.flags & IO_PATCH_STORE) || (d.flags & IO_PRIVATE) || d.direction == DR_OUT ||
               (d.flags & IO_UI_COMMUNICATION),
           at + "breaks the store rule");
    // Only the last description may repeat: of five pins, index 4 may carry the flag and index 3
    // may not.
    Expect(!(d.flags & IO_AUTO_REPEAT) || i + 1 == pins.size(), at + "auto-repeat before the last description");
    if (t == DT_CHOICE && d.type_detail) {
      const TypeDetail detail = ParseTypeDetail(*d.type_detail);
      Expect(detail.kind != TypeDetail::None, at + "type detail \"" + *d.type_detail + "\" does not parse");
      if (d.default_text) {
        const PinValue v = ParsePinValue(d, *d.default_text);
        // A range includes both its ends, so for 0 to 3 a default of 3 passes and 4 fails. For a
        // list the default has to equal the value of one item.
        bool inside = false;
        if (detail.kind == TypeDetail::Range) inside = v.bits >= detail.low && v.bits <= detail.high;
        for (const auto &item : detail.items) inside |= item.second == v.bits;
        Expect(inside, at + "default \"" + *d.default_text + "\" outside its " +
                           (detail.kind == TypeDetail::Range ? "range" : "list"));
      }
    }
  }
  if (!warn.empty()) return {Status::Warning, warn};
  return {};
}

// --- dispatchers ---------------------------------------------------------------

Result UnknownAudioOpcodes(const Context &c) {
  const Plugin p(c.plugin);
  AudioInstance a(p, HostSettings{});
  a.Open();
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  unsigned char scratch[256] = {};
  for (int32_t op : UnknownOpcodes({MOD_OPEN, MOD_CLOSE, MOD_SET_SAMPLE_RATE, MOD_SET_BLOCK_SIZE,
                                    MOD_GET_PIN_PROPERTIES, MOD_NOTIFY, MOD_GUI_MESSAGE,
                                    MOD_GET_PROCESS_MEMBER}, 64)) {
    // The copy is taken anew for each opcode, so a failure names the opcode that changed the
    // record.
    const ModuleRecord before = *a.Record();
    const auto index = static_cast<int32_t>(rng()), value = static_cast<int32_t>(rng());
    const se_result_t r = a.Dispatch(op, index, value, scratch, 1.5f);
    Expect(r == 0, "opcode " + std::to_string(op) + " answers " + std::to_string(r));
    Expect(std::memcmp(&before, a.Record(), sizeof before) == 0, "opcode " + std::to_string(op) + " changes the record");
    // The buffer is never cleared again, as the first byte that is not zero ends the check.
    for (unsigned char b : scratch) Expect(b == 0, "opcode " + std::to_string(op) + " writes through its pointer");
  }
  return {};
}

Result UnknownGuiOpcodes(const Context &c) {
  const Plugin p(c.plugin);
  Session s(p, HostSettings{}, true);
  if (!s.Gui()) Skip("no GUI half");
  s.Open();
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  unsigned char scratch[256] = {};
  // Opcodes 0 to 12 are the known ones, which leaves 13 to 64 and the seven far-off values, 59 in
  // all.
  for (int32_t op : UnknownOpcodes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 64)) {
    const GuiRecord before = *s.Gui()->Record();
    const se_result_t r = s.Gui()->Dispatch(op, static_cast<int32_t>(rng()), static_cast<int32_t>(rng()),
                                            scratch, static_cast<int32_t>(rng()));
    Expect(r == 0, "GUI opcode " + std::to_string(op) + " answers " + std::to_string(r));
    Expect(std::memcmp(&before, s.Gui()->Record(), sizeof before) == 0,
           "GUI opcode " + std::to_string(op) + " changes the record");
    for (unsigned char b : scratch) Expect(b == 0, "GUI opcode " + std::to_string(op) + " writes through its pointer");
  }
  return {};
}

// --- running -------------------------------------------------------------------

// Exercises one instance a little: every kind of event and, with a GUI half,
// a gesture.
void Exercise(Session &s, std::mt19937 &rng, int blocks) {
  AudioInstance &a = s.Audio();
  for (const auto &pin : a.Pins()) {
    // A negative audio_number marks a pin that cannot be addressed on the audio side, where this
    // number selects the buffer and the event's target.
    if (pin.audio_number < 0 || !pin.IsInput()) continue;
    if (pin.data_type == DT_FSAMPLE) {
      float *b = a.Buffer(pin.audio_number);
      for (int i = 0; i < a.BlockSize(); ++i) b[i] = static_cast<float>(rng() % 1000) / 1000.0f;
      a.ScheduleState(pin.audio_number, PIN_STREAMING, a.Clock());
    } else if (pin.data_type == DT_MIDI_STREAM) {
      // The status sits in the lowest byte, and or-ing in 0x80 sets its top bit, while the mask
      // keeps both data bytes below 128. Masked bits of 0x403C10 become 0x403C90: note on, channel
      // 1, note 60, velocity 64. The time falls within the next block, which needs a block size
      // above zero.
      for (int k = 0; k < 8; ++k)
        a.ScheduleMidi(pin.audio_number, static_cast<int32_t>(0x80 | (rng() & 0x7F7F7F)),
                       a.Clock() + rng() % a.BlockSize());
    }
  }
  if (s.Gui()) {
    s.Gui()->MouseDown(10, 40, 0);
    s.Gui()->MouseMove(30, 10, 0);
    s.Gui()->MouseUp(30, 10, 0);
  }
  // The clock is read again on every turn, so each step aims one block beyond the point the last
  // one reached.
  for (int b = 0; b < blocks; ++b) s.RunTo(a.Clock() + static_cast<uint32_t>(a.BlockSize()));
}

Result Lifecycle(const Context &c) {
  if (!alloc_hook::Available()) Skip("this build cannot see the module's heap (its runtime is its own)");
  // The library stays loaded for all cycles, so loading and unloading it does not enter the heap
  // comparison.
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostSettings settings;
  settings.block_size = 64;
  // The session is destroyed when the lambda returns, so the live bytes are read only after both
  // halves have been torn down. The generator is shared, giving each cycle different events.
  const auto cycle = [&] {
    Session s(p, settings, true);
    s.Open();
    Exercise(s, rng, 2);
  };
  cycle();  // the first cycle may fill caches that stay
  const int64_t before = alloc_hook::LiveBytes();
  for (int i = 0; i < c.cycles; ++i) cycle();
  // Read before the message strings below are built, which could themselves allocate. A negative
  // difference fails too.
  const int64_t leaked = alloc_hook::LiveBytes() - before;
  Expect(leaked == 0, std::to_string(leaked) + " bytes still allocated after " + std::to_string(c.cycles) + " cycles");
  return {Status::Passed, std::to_string(c.cycles) + " cycles, 0 bytes leaked"};
}

Result ProcessGrid(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  // A quiet NaN with an unusual payload. It is compared bit by bit because a NaN never equals
  // itself, and an ordinary NaN written by the module, such as 0x7FC00000, is not mistaken for it.
  const uint32_t kMarker = 0x7FC0DEADu;
  float marker;
  std::memcpy(&marker, &kMarker, 4);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                            -1e30f, 1e30f, 0.0f, -0.0f};
  for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
    // Block 0 stands for varying lengths: the instance is set up for 4096 samples and each round
    // runs a random count from 1 to 4096.
    for (int block : {1, 17, 1024, 4096, 0}) {
      HostSettings s;
      s.sample_rate = rate;
      s.block_size = block ? block : 4096;
      AudioInstance a(p, s);
      std::vector<int> ins, outs;
      for (const auto &pin : a.Pins()) {
        if (pin.audio_number < 0 || pin.data_type != DT_FSAMPLE) continue;
        (pin.IsInput() ? ins : outs).push_back(pin.audio_number);
        if (pin.IsInput()) a.ScheduleState(pin.audio_number, PIN_STREAMING, 0);
      }
      std::vector<std::vector<float>> copies(ins.size());
      std::string problem;
      // Inputs are compared over the whole buffer, outputs only over the samples this call
      // covered: offset 16 and count 48 look at samples 16 to 63. Problems are noted here and
      // raised after the rounds.
      a.after_process = [&](int offset, int count) {
        for (size_t k = 0; k < ins.size(); ++k)
          if (std::memcmp(a.Buffer(ins[k]), copies[k].data(), copies[k].size() * 4) != 0)
            problem = "an input buffer was changed";
        for (int o : outs) {
          const float *b = a.Buffer(o);
          for (int i = offset; i < offset + count; ++i)
            if (std::memcmp(&b[i], &kMarker, 4) == 0)
              problem = "output " + std::to_string(o) + " sample " + std::to_string(i) + " of a " +
                        std::to_string(count) + "-sample call left unwritten";
        }
      };
      a.Open();
      for (int round = 0; round < 6 && problem.empty(); ++round) {
        const int n = block ? block : 1 + static_cast<int>(rng() % 4096);
        for (size_t k = 0; k < ins.size(); ++k) {
          float *b = a.Buffer(ins[k]);
          // The whole buffer is filled even when fewer samples run, so a write past the end of a
          // short call is noticed too. The first three rounds use values from -1 to 0.999, the
          // last three the special ones.
          for (int i = 0; i < s.block_size; ++i)
            b[i] = round < 3 ? static_cast<float>(rng() % 2000) / 1000.0f - 1.0f
                             : specials[rng() % std::size(specials)];
          copies[k].assign(b, b + s.block_size);
        }
        // The marker must be laid down again each round, or output left from the round before
        // would pass as freshly written.
        for (int o : outs) std::fill(a.Buffer(o), a.Buffer(o) + s.block_size, marker);
        a.RunBlock(n);
      }
      Expect(problem.empty(), problem + " (rate " + std::to_string(static_cast<int>(rate)) + ", block " +
                                  std::to_string(block) + ")");
    }
  }
  return {};
}

// Nothing is asserted here: the check passes if every event and value is handled without an
// exception or a crash.
Result EventsEverywhere(const Context &c) {
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostSettings s;
  s.block_size = 64;
  AudioInstance a(p, s);
  a.Open();
  for (int offset = 0; offset < 64; ++offset) {
    for (const auto &pin : a.Pins()) {
      if (pin.audio_number < 0 || !pin.IsInput()) continue;
      const uint32_t at = a.Clock() + static_cast<uint32_t>(offset);
      // Seven channel kinds on 16 channels and 16 system messages make 128 messages per pin and
      // offset. The random mask leaves the lowest byte clear, so the status and channel survive.
      if (pin.data_type == DT_MIDI_STREAM) {
        // Every kind of channel message on every channel, and system messages.
        for (int status = 0x80; status <= 0xFF; status += (status < 0xF0 ? 0x10 : 1))
          for (int ch = 0; ch < (status < 0xF0 ? 16 : 1); ++ch)
            a.ScheduleMidi(pin.audio_number, static_cast<int32_t>(status | ch | (rng() & 0x7F7F00)), at);
      } else {
        a.ScheduleState(pin.audio_number, static_cast<int>(rng() % 3), at);
      }
    }
    a.RunBlock(64);
  }
  // Settings at their limits.
  for (const auto &pin : a.Pins()) {
    if (!pin.IsInput() || pin.audio_number < 0) continue;
    std::vector<PinValue> values;
    switch (pin.data_type) {
      case DT_CHOICE: {
        const TypeDetail d = pin.type_detail ? ParseTypeDetail(*pin.type_detail) : TypeDetail{};
        if (d.kind == TypeDetail::Range) values = {PinValue::OfInt(d.low), PinValue::OfInt(d.high)};
        for (const auto &item : d.items) values.push_back(PinValue::OfInt(item.second));
        // The two ends of the signed 16-bit range are tried whatever the type detail allows, so
        // values outside it reach the module as well.
        values.push_back(PinValue::OfInt(-32768));
        values.push_back(PinValue::OfInt(32767));
        break;
      }
      case DT_SWITCH: values = {PinValue::OfInt(0), PinValue::OfInt(1)}; break;
      case DT_INT32: values = {PinValue::OfInt(INT32_MIN), PinValue::OfInt(INT32_MAX), PinValue::OfInt(0)}; break;
      case DT_REAL32:
        for (float f : {0.0f, -1e30f, 1e30f, std::numeric_limits<float>::quiet_NaN()})
          values.push_back(PinValue::OfFloat(f));
        break;
      default: break;
    }
    for (const auto &v : values) {
      // The time lies within the 64 samples run next, so each value is delivered before the
      // following one is set.
      a.SetPinValueAt(pin, v, a.Clock() + rng() % 64);
      a.RunBlock(64);
    }
  }
  return {};
}

Result GuiGestures(const Context &c) {
  const Plugin p(c.plugin);
  Session s(p, HostSettings{}, true);
  if (!s.Gui()) Skip("no GUI half");
  s.Open();
  GuiInstance &g = *s.Gui();
  for (auto size : {std::pair<int, int>{140, 50}, {1, 1}, {0, 0}, {7, 5}}) {
    g.SetPanelSize(size.first, size.second);
    const int w = size.first, h = size.second;
    // For a width of 140 these are -1, 0, 70, 139, 140, 240 and -100000. At sizes 0 and 1 some of
    // them coincide, which is harmless.
    const int xs[] = {-1, 0, w / 2, w - 1, w, w + 100, -100000};
    const int ys[] = {-1, 0, h / 2, h - 1, h, h + 100, 100000};
    for (int flags : {0, 4, 8, 12})
      for (int x : xs)
        for (int y : ys) {
          g.MouseDown(x, y, flags);
          // The coordinate itself, masked to 0 to 3, picks the point to drag to, so a negative one
          // is still a valid index. With x = 139, 142 & 3 is 2, giving the middle of the panel.
          g.MouseMove(xs[(x + 3) & 3], ys[(y + 5) & 3], flags);
          g.MouseUp(x, y, flags);
        }
  }
  // Every pin to its limits, as the host's panel could set it.
  for (const auto &pin : s.Pins().Pins()) {
    std::vector<PinValue> values;
    switch (pin.data_type) {
      // Choices and switches get the same extremes as integers, so a switch is also handed values
      // such as 200 that are neither off nor on.
      case DT_CHOICE: case DT_INT32: case DT_SWITCH:
        for (int32_t v : {0, 1, -1, 200, 32767, -32768, INT32_MAX, INT32_MIN}) values.push_back(PinValue::OfInt(v));
        break;
      case DT_REAL32:
        for (float f : {0.0f, 1.0f, 0.5f, -1.0f, 2.0f, 1e30f, std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()})
          values.push_back(PinValue::OfFloat(f));
        break;
      case DT_STRING: {
        PinValue t;
        t.text = "text";
        values.push_back(t);
        break;
      }
      default: break;
    }
    for (const auto &v : values) s.SetPin(pin.index, v);
  }
  return {};
}

Result RealtimeAllocations(const Context &c) {
  if (!alloc_hook::Available()) Skip("this build cannot see the module's heap (its runtime is its own)");
  const Plugin p(c.plugin);
  std::mt19937 rng(static_cast<uint32_t>(c.seed));
  HostSettings settings;
  settings.block_size = 64;
  Session s(p, settings, true);
  s.Open();
  // Must follow Open: creating and opening the halves may allocate, and only what happens while
  // running is to be counted.
  alloc_hook::Reset();
  for (int i = 0; i < 20; ++i) Exercise(s, rng, 4);
  // The counters are copied before the messages below are put together, since building those
  // strings could add to them.
  const alloc_hook::Counts n = alloc_hook::Read();
  Expect(n.allocations == 0, std::to_string(n.allocations) + " allocations (" + std::to_string(n.bytes) +
                                 " bytes) in process, event and message handlers");
  Expect(n.locks == 0, std::to_string(n.locks) + " locks taken in process, event and message handlers");
  return {Status::Passed, "0 allocations and 0 locks in process, event and message handlers"};
}

}  // namespace

const char *StatusName(Status s) {
  switch (s) {
    case Status::Passed: return "passed";
    case Status::Failed: return "failed";
    case Status::Crashed: return "crashed";
    case Status::Skipped: return "skipped";
    case Status::Warning: return "warning";
  }
  // Reached only for a number that is no enumerator. Without a default case, compilers can warn
  // when a new status is not handled above.
  return "?";
}

const std::vector<Check> &AllChecks() {
  // Built on the first call and kept until the program ends, so references to its entries stay
  // valid. The list option prints the checks in this order.
  static const std::vector<Check> kChecks = {
      {"library.load", "loads; index 0 answers alike each time, other indexes nothing", &LibraryLoad},
      {"library.exports", "exports the two entry points and nothing else", &LibraryExports},
      {"library.kinds", "unknown kinds and indexes give null; records carry their magic", &LibraryKinds},
      {"records.audio", "audio record: magic, version, handle, object, entries, defaults", &RecordsAudio},
      {"records.gui", "GUI record: magic, version, handle, object, entry, reserved words", &RecordsGui},
      {"pins.descriptions", "names, directions, types, store rule, type details, defaults, auto-repeat", &PinDescriptions},
      {"dispatch.unknown-audio", "every unknown audio opcode answers 0 and changes nothing", &UnknownAudioOpcodes},
      {"dispatch.unknown-gui", "every unknown GUI opcode answers 0 and changes nothing", &UnknownGuiOpcodes},
      {"lifecycle.cycles", "create, open, process, close cycles with both halves leak nothing", &Lifecycle},
      {"process.grid", "rates x block sizes: every output sample written, inputs untouched, odd inputs", &ProcessGrid},
      {"events.offsets", "events at every offset, MIDI of every kind, settings at their limits", &EventsEverywhere},
      {"gui.gestures", "mouse at and beyond the panel's edges, every pin changed", &GuiGestures},
      {"realtime.allocations", "no heap allocation or lock in process, event and message handlers",
       &RealtimeAllocations},
  };
  return kChecks;
}

Result RunInProcess(const Check &check, const Context &context) {
  try {
    return check.run(context);
  } catch (const Outcome &o) {
    // HostError has its own handler ahead of std::exception, so its text is shown as it is,
    // without the "unexpected:" prefix. Anything else thrown leaves this function.
    return {o.status, o.message};
  } catch (const HostError &e) {
    return {Status::Failed, e.what()};
  } catch (const std::exception &e) {
    return {Status::Failed, std::string("unexpected: ") + e.what()};
  }
}

}  // namespace semhost::check
