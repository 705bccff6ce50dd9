// The records makeModule returns, as they read before any other call.
#include "host/core/plugin.h"
#include "host/validator/check_support.h"

namespace semhost::check {

namespace {

// Asks makeModule for an audio half and reads its fields before any dispatcher call, so the values
// are the ones it was created with. Mismatches gather in one string, so a single failure names all
// of them, as in "audio record: version 2; no object;".
Result RecordsAudio(const Context &c) {
  const Plugin p(c.plugin);
  auto *r = static_cast<ModuleRecord *>(p.MakeModuleExport()(0, SE_KIND_AUDIO, &QuietHost, 4321));
  Expect(r != nullptr, "kind 1 gives no audio half");
  std::string bad;
  if (r->magic != SE_AUDIO_MAGIC) bad += " magic " + Hex(r->magic) + ";";
  if (r->version != 1) bad += " version " + std::to_string(r->version) + ";";
  if (r->host_handle != 4321) bad += " host handle not kept;";
  if (!r->object) bad += " no object;";
  if (r->reserved0 != 0) bad += " reserved word set;";
  for (int32_t w : r->reserved1)
    if (w) bad += " reserved words set;";
  if (!r->dispatcher || !r->process_function || !r->event_function) bad += " an entry point is null;";
  if (r->sample_rate != 44100.0f) bad += " sample rate " + std::to_string(r->sample_rate) + ";";
  if (r->block_size != 1024) bad += " block size " + std::to_string(r->block_size) + ";";
  // Calls are made only on a record that read right so far. Both new values differ from the
  // defaults checked above (48000 against 44100, 333 against 1024), so a dispatcher that ignores
  // them is caught.
  if (bad.empty() && r->dispatcher) {
    r->dispatcher(r, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    r->dispatcher(r, MOD_SET_BLOCK_SIZE, 0, 333, nullptr, 0.0f);
    if (r->sample_rate != 48000.0f || r->block_size != 333) bad += " rate or size not stored;";
    // Close comes last: the record's fields are compared before it and r is not used after it.
    if (r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f) != 1) bad += " close does not answer 1;";
  }
  Expect(bad.empty(), "audio record:" + bad);
  return {};
}

// A null record means a skip here, while a missing audio half is a failure.
Result RecordsGui(const Context &c) {
  const Plugin p(c.plugin);
  auto *g = static_cast<GuiRecord *>(p.MakeModuleExport()(0, SE_KIND_GUI, &QuietHost, 4321));
  if (!g) Skip("no GUI half");
  std::string bad;
  if (g->magic != SE_GUI_MAGIC) bad += " magic " + Hex(g->magic) + ";";
  if (g->version != 1) bad += " version;";
  if (g->host_handle != 4321) bad += " host handle not kept;";
  if (!g->object || !g->dispatcher) bad += " no object or dispatcher;";
  for (int32_t w : g->reserved)
    if (w) bad += " reserved words set;";
  // A null dispatcher has already added to the string, so the short circuit keeps it from being
  // called.
  if (bad.empty() && g->dispatcher(g, GUIOP_CLOSE, 0, 0, nullptr, 0) != 1) bad += " close does not answer 1;";
  Expect(bad.empty(), "GUI record:" + bad);
  return {};
}

}  // namespace

std::vector<Check> RecordChecks() {
  return {
      {"records.audio", "audio record: magic, version, handle, object, entries, defaults", &RecordsAudio},
      {"records.gui", "GUI record: magic, version, handle, object, entry, reserved words", &RecordsGui},
  };
}

}  // namespace semhost::check
