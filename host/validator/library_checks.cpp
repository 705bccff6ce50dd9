// Loading a library, its exports and the kinds makeModule offers.
#include <cstring>

#include "host/core/load_time_code.h"
#include "host/core/plugin.h"
#include "host/validator/check_support.h"
#include "host/validator/export_table.h"

namespace semhost::check {

namespace {

// Asks for index 0 twice, into separate zeroed structures, and compares the answers; then probes
// indexes that must be refused. The revision comes last because a mismatch only warns, and
// returning early would hide a real failure.
Result LibraryLoad(const Context &c) {
  const Plugin p(c.plugin);
  ModuleDescription a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  Expect(p.GetModulePropertiesExport()(0, &a) == 1 && p.GetModulePropertiesExport()(0, &b) == 1,
         "index 0 does not answer 1 every time");
  // Compares text, not addresses, so a module may return a different pointer to equal text. Null
  // matches only null, not an empty string.
  const auto same = [](const char *x, const char *y) {
    return (x == nullptr) == (y == nullptr) && (!x || std::strcmp(x, y) == 0);
  };
  Expect(same(a.name, b.name) && same(a.id, b.id) && same(a.about, b.about) && a.flags == b.flags,
         "index 0 answers differently the second time");
  Expect(a.name && *a.name, "the description has no name");
  for (int32_t index : {1, 2, -1, 100}) {
    ModuleDescription d;
    // A nonzero fill makes stray writes visible, including a module that clears the structure
    // before refusing the index.
    std::memset(&d, 0x5A, sizeof d);
    ModuleDescription before = d;
    Expect(p.GetModulePropertiesExport()(index, &d) == 0, "index " + std::to_string(index) + " answers");
    // The revision is the one field a refused call may write, so it is put back before the whole
    // structures are compared byte for byte.
    d.interface_revision = before.interface_revision;
    Expect(std::memcmp(&d, &before, sizeof d) == 0,
           "index " + std::to_string(index) + " writes more than the revision");
  }
  if (a.interface_revision != SE_INTERFACE_REVISION)
    return {Status::Warning, "interface revision " + std::to_string(a.interface_revision)};
  return {};
}

Result LibraryExports(const Context &c) {
  const Plugin p(c.plugin);  // loads, or says why not
  std::vector<std::string> extra;
  int found = 0;
  // Any entry other than the two names counts as extra, so on Windows the "(N by ordinal)" entry
  // fails the check too.
  for (const auto &n : ExportedNames(c.plugin)) {
    if (n == "getModuleProperties" || n == "makeModule")
      ++found;
    else
      extra.push_back(n);
  }
  Expect(found == 2, "the two entry points are not both exported by name");
  if (!extra.empty()) {
    std::string list;
    // The message carries at most eight names but the full count: ten extras give "exports 10
    // more: " and the first eight.
    for (size_t i = 0; i < extra.size() && i < 8; ++i) list += (i ? ", " : "") + extra[i];
    Fail("exports " + std::to_string(extra.size()) + " more: " + list);
  }
  return {};
}

Result LibraryKinds(const Context &c) {
  const Plugin p(c.plugin);
  // Kinds 1 and 2 are missing from this list because they are the real ones, tried below.
  for (int32_t kind : {0, 3, -1, 100})
    Expect(p.MakeModuleExport()(0, kind, &QuietHost, 1) == nullptr, "kind " + std::to_string(kind) + " is not refused");
  for (int32_t index : {1, -1, 7})
    Expect(p.MakeModuleExport()(index, 1, &QuietHost, 1) == nullptr,
           "index " + std::to_string(index) + " is not refused");
  auto *audio = static_cast<ModuleRecord *>(p.MakeModuleExport()(0, SE_KIND_AUDIO, &QuietHost, 1));
  Expect(audio != nullptr, "kind 1 gives no audio half");
  // The magic is checked before the dispatcher is called, since a wrong record's dispatcher field
  // could hold anything.
  Expect(audio->magic == SE_AUDIO_MAGIC, "kind 1's record has magic " + Hex(audio->magic));
  // The half is closed without having been opened, which the module has to accept.
  audio->dispatcher(audio, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  // A null answer is no failure here, as a module may have no GUI half; whether its flags agree is
  // settled below.
  auto *gui = static_cast<GuiRecord *>(p.MakeModuleExport()(0, SE_KIND_GUI, &QuietHost, 1));
  if (gui) {
    Expect(gui->magic == SE_GUI_MAGIC, "kind 2's record has magic " + Hex(gui->magic));
    gui->dispatcher(gui, GUIOP_CLOSE, 0, 0, nullptr, 0);
  }
  // Both bits of the mask must be set: with only 0x100 of 0x180 present, the module does not count
  // as flagged.
  const bool flagged = (p.Description().flags & MODFLAGS_GUI_HALF) == MODFLAGS_GUI_HALF;
  if (flagged != (gui != nullptr))
    return {Status::Warning, gui ? "a GUI half without flags 0x180" : "flags 0x180 without a GUI half"};
  return {};
}

// Loading a module runs none of its code but the entry the system calls, and
// starting or ending a thread none at all: a constructor at load (a CPU
// probe, an allocation) or a TLS callback (run on every thread of the host)
// is work the host never asked for, done where it cannot be timed or failed.
// Both fail the check; the toolchain's own constructors are named, not held
// against the module.
Result LibraryLoadTime(const Context &c) {
  // Works from the path alone and creates no Plugin, unlike the other checks here.
  const LoadTimeCode code = ReadLoadTimeCode(c.plugin);
  const auto list = [](const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < 8; ++i) out += (i ? ", " : "") + names[i];
    return out + (names.size() > 8 ? ", ..." : "");
  };
  std::string problem;
  if (!code.constructors.empty())
    problem = std::to_string(code.constructors.size()) + " load-time constructor(s): " + list(code.constructors);
  // When both kinds are found, one message reports them, joined by "; ", so neither hides the
  // other.
  if (!code.tls_callbacks.empty())
    problem += (problem.empty() ? "" : "; ") + std::to_string(code.tls_callbacks.size()) +
               " TLS callback(s): " + list(code.tls_callbacks);
  if (!problem.empty()) Fail(problem);
  // Reached only when nothing was found. TLS callbacks therefore still fail the check when the
  // constructor list could not be read, and an unread list gives a warning instead of a pass.
  if (code.constructors_unread)
    return {Status::Warning, "no symbol table names its constructor list: load-time constructors not looked for"};
  if (!code.runtime_constructors.empty())
    return {Status::Passed, "the toolchain's own: " + list(code.runtime_constructors)};
  return {};
}

}  // namespace

std::vector<Check> LibraryChecks() {
  return {
      {"library.load", "loads; index 0 answers alike each time, other indexes nothing", &LibraryLoad},
      {"library.exports", "exports the two entry points and nothing else", &LibraryExports},
      {"library.load-time", "no constructors at load and no TLS callbacks", &LibraryLoadTime},
      {"library.kinds", "unknown kinds and indexes give null; records carry their magic", &LibraryKinds},
  };
}

}  // namespace semhost::check
