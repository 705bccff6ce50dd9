// Loading a library, its exports and the kinds makeModule offers.
#include <cstring>

#include "host/core/plugin.h"
#include "host/validator/check_support.h"
#include "host/validator/export_table.h"

namespace semhost::check {

namespace {

Result LibraryLoad(const Context &c) {
  const Plugin p(c.plugin);
  ModuleDescription a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  Expect(p.GetModuleProperties()(0, &a) == 1 && p.GetModuleProperties()(0, &b) == 1,
         "index 0 does not answer 1 every time");
  const auto same = [](const char *x, const char *y) {
    return (x == nullptr) == (y == nullptr) && (!x || std::strcmp(x, y) == 0);
  };
  Expect(same(a.name, b.name) && same(a.id, b.id) && same(a.about, b.about) && a.flags == b.flags,
         "index 0 answers differently the second time");
  Expect(a.name && *a.name, "the description has no name");
  for (int32_t index : {1, 2, -1, 100}) {
    ModuleDescription d;
    std::memset(&d, 0x5A, sizeof d);
    ModuleDescription before = d;
    Expect(p.GetModuleProperties()(index, &d) == 0, "index " + std::to_string(index) + " answers");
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
  for (const auto &n : ExportedNames(c.plugin)) {
    if (n == "getModuleProperties" || n == "makeModule") ++found;
    else extra.push_back(n);
  }
  Expect(found == 2, "the two entry points are not both exported by name");
  if (!extra.empty()) {
    std::string list;
    for (size_t i = 0; i < extra.size() && i < 8; ++i) list += (i ? ", " : "") + extra[i];
    Fail("exports " + std::to_string(extra.size()) + " more: " + list);
  }
  return {};
}

Result LibraryKinds(const Context &c) {
  const Plugin p(c.plugin);
  for (int32_t kind : {0, 3, -1, 100})
    Expect(p.MakeModule()(0, kind, &QuietHost, 1) == nullptr, "kind " + std::to_string(kind) + " is not refused");
  for (int32_t index : {1, -1, 7})
    Expect(p.MakeModule()(index, 1, &QuietHost, 1) == nullptr, "index " + std::to_string(index) + " is not refused");
  auto *audio = static_cast<ModuleRecord *>(p.MakeModule()(0, SE_KIND_AUDIO, &QuietHost, 1));
  Expect(audio != nullptr, "kind 1 gives no audio half");
  Expect(audio->magic == SE_AUDIO_MAGIC, "kind 1's record has magic " + Hex(audio->magic));
  audio->dispatcher(audio, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  auto *gui = static_cast<GuiRecord *>(p.MakeModule()(0, SE_KIND_GUI, &QuietHost, 1));
  if (gui) {
    Expect(gui->magic == SE_GUI_MAGIC, "kind 2's record has magic " + Hex(gui->magic));
    gui->dispatcher(gui, GUIOP_CLOSE, 0, 0, nullptr, 0);
  }
  const bool flagged = (p.Description().flags & MODFLAGS_GUI_HALF) == MODFLAGS_GUI_HALF;
  if (flagged != (gui != nullptr))
    return {Status::Warning, gui ? "a GUI half without flags 0x180" : "flags 0x180 without a GUI half"};
  return {};
}

}  // namespace

std::vector<Check> LibraryChecks() {
  return {
      {"library.load", "loads; index 0 answers alike each time, other indexes nothing", &LibraryLoad},
      {"library.exports", "exports the two entry points and nothing else", &LibraryExports},
      {"library.kinds", "unknown kinds and indexes give null; records carry their magic", &LibraryKinds},
  };
}

}  // namespace semhost::check
