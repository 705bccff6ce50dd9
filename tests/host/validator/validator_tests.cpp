// The validator against canaries that each break one rule, and against our
// two plug-ins, which keep them all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/core/host_error.h"
#include "host/validator/report_json.h"
#include "host/validator/report_junit.h"
#include "host/validator/validator.h"

using namespace semhost;
using check::Status;

#if defined(__SANITIZE_ADDRESS__)
#define SE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SE_SANITIZED 1
#endif
#endif

namespace {

check::Selection Options(const std::string &plugin, const std::string &only = "") {
  check::Selection o;
  o.plugins = {plugin};
  if (!only.empty()) o.include = {only};
  o.seed = 7;
  o.cycles = 20;
  o.threads_seconds = 0;  // threads.real-host: its least work, no longer
  o.timeout_seconds = 60;
#if defined(_WIN32)
  o.program = "semhost.exe";  // children are the command itself
#endif
  return o;
}

Status StatusOf(const std::string &plugin, const std::string &check, int timeout) {
  check::Selection o = Options(plugin, check);
  o.timeout_seconds = timeout;
  // A name selects every check that contains it ("library.load" also
  // library.load-time): the one named is the result.
  for (const auto &r : check::RunChecks(o))
    if (r.check == check) return r.result.status;
  ADD_FAILURE() << "no check " << check;
  return Status::Skipped;
}

TEST(Validator, EachCanaryFailsItsCheck) {
  struct Case {
    const char *canary, *check;
    Status expect;
    int timeout = 60;
  } cases[] = {
    {"canary_alloc_process", "realtime.allocations", Status::Failed},
    {"canary_leak", "lifecycle.cycles", Status::Failed},
    {"canary_c_leak", "lifecycle.cycles", Status::Failed},
    {"canary_c_alloc", "realtime.allocations", Status::Failed},
    {"canary_crash_unknown", "dispatch.unknown-audio", Status::Crashed},
    {"canary_opcode_700", "dispatch.unknown-audio", Status::Failed},
    {"canary_null_pointer", "dispatch.unknown-audio", Status::Crashed},
    {"canary_bad_magic", "records.audio", Status::Failed},
    {"canary_bad_magic", "library.kinds", Status::Failed},
    {"canary_unwritten", "process.grid", Status::Failed},
    {"canary_extra_export", "library.exports", Status::Failed},
    {"canary_hang", "process.grid", Status::Crashed, 3},
    {"canary_short_count", "pins.short-count", Status::Crashed},
    {"canary_malformed", "midi.wellformed", Status::Failed},
    {"canary_press_off", "midi.wellformed", Status::Failed},
    {"canary_transpose_off", "midi.balanced", Status::Failed},
    {"canary_mode_drop", "midi.balanced", Status::Failed},
    {"canary_in_place", "process.in-place", Status::Failed},
    {"canary_load_time", "library.load-time", Status::Failed},
#if !defined(_WIN32)
    // A Windows runtime's mutex takes no kernel lock when nobody holds it.
    {"canary_lock", "realtime.allocations", Status::Failed},
#endif
    {"canary_mxcsr_left", "fpu.state", Status::Failed},
    {"canary_fpu_unguarded", "fpu.state", Status::Failed},
    // What only shows with several instances, or with the two threads at once.
    {"canary_shared_static", "instances.twins", Status::Failed},
    {"canary_shared_static", "threads.real-host", Status::Failed},
    {"canary_gui_writes", "instances.twins", Status::Failed},
    {"canary_kept_pin_ref", "instances.twins", Status::Failed},
    {"canary_no_name", "library.load", Status::Failed},
    {"canary_gui_reserved", "records.gui", Status::Failed},
    {"canary_store_rule", "pins.descriptions", Status::Failed},
    {"canary_gui_op_700", "dispatch.unknown-gui", Status::Failed},
    {"canary_system_crash", "events.offsets", Status::Crashed},
    {"canary_edge_crash", "gui.gestures", Status::Crashed},
    // What the host keeps and what it closes.
    {"canary_unstored", "patch.reload", Status::Failed},
    {"canary_close_held", "gui.reopen", Status::Failed},
#if defined(__i386__)
    // Called as a member, a stack-only entry leaves the stack 8 bytes off;
    // the C canary, which takes the offset for its object, crashes.
    {"canary_cdecl_only", "abi.calling-forms", Status::Failed},
    {"canary_c_none", "abi.calling-forms", Status::Crashed},
    {"canary_x87_left", "fpu.state", Status::Failed},
#endif
  };
  for (const auto &c : cases) {
    const std::string path = std::string("fixtures/") + c.canary + ".sem";
    EXPECT_EQ(check::StatusName(StatusOf(path, c.check, c.timeout)), std::string(check::StatusName(c.expect)))
        << c.canary << " / " << c.check;
  }
}

// The module's own calls into the host, sleep, rate changes, writes past a
// buffer and denormal outputs: each canary fails its check, and a module
// that breaks a callback rule fails whichever check it is run under.
TEST(Validator, CallSleepRateAndBufferCanaries) {
  struct Case {
    const char *canary, *check;
    Status expect;
  } cases[] = {
      {"canary_midi_backwards", "host.calls", Status::Failed},
      {"canary_midi_backwards", "events.offsets", Status::Failed},
      {"canary_state_on_input", "host.calls", Status::Failed},
      {"canary_state_on_input", "lifecycle.cycles", Status::Failed},
      {"canary_sleep_in_event", "host.calls", Status::Failed},
      {"canary_sleep_early", "sleep.honoured", Status::Failed},
      {"canary_rate_reset", "rate.change", Status::Failed},
      {"canary_past_end", "process.grid", Status::Failed},
      {"canary_past_end", "process.in-place", Status::Failed},
      {"canary_denormal_out", "process.grid", Status::Warning},
  };
  for (const auto &c : cases) {
    const std::string path = std::string("fixtures/") + c.canary + ".sem";
    EXPECT_EQ(check::StatusName(StatusOf(path, c.check, 60)), std::string(check::StatusName(c.expect)))
        << c.canary << " / " << c.check;
  }
}

TEST(Validator, TheWellBehavedCanariesAndOurPluginsPassEverything) {
  for (const char *plugin : {"fixtures/canary_none.sem", "fixtures/canary_c_none.sem", "Corvane.sem", "Ostinel.sem"}) {
    for (const auto &r : check::RunChecks(Options(plugin))) {
      const bool gui_only = r.check.find("gui") != std::string::npos;
      const bool allowed_skip = r.result.status == Status::Skipped &&
                                (gui_only || r.check.rfind("midi.", 0) == 0 || r.check == "abi.calling-forms" ||
                                 (r.check == "process.in-place" && std::string(plugin) == "Ostinel.sem"));
      // A module in C with plain entries keeps every rule but the member form's.
      if (std::string(plugin) == "fixtures/canary_c_none.sem" && r.check == "abi.calling-forms") continue;
      EXPECT_TRUE(r.result.status == Status::Passed || allowed_skip)
          << plugin << " " << r.check << ": " << check::StatusName(r.result.status) << " " << r.result.message;
    }
  }
}

#if !defined(_WIN32)
// As the Linux packages install them: stripped, so no symbol names the
// toolchain's own constructor. Ours pass, the canary's constructor still fails.
TEST(Validator, LoadTimeInStrippedFiles) {
  struct Case {
    const char *plugin;
    Status expect;
  } cases[] = {
    {"fixtures/stripped/canary_load_time.sem", Status::Failed},
#if !defined(SE_SANITIZED)  // a sanitizer's constructors are known by their names alone
    {"fixtures/stripped/canary_none.sem", Status::Passed},
    {"fixtures/stripped/Corvane.sem", Status::Passed},
    {"fixtures/stripped/Ostinel.sem", Status::Passed},
#endif
  };
  for (const auto &c : cases) {
    const auto reports = check::RunChecks(Options(c.plugin, "library.load-time"));
    ASSERT_EQ(reports.size(), 1u) << c.plugin;
    EXPECT_EQ(check::StatusName(reports[0].result.status), std::string(check::StatusName(c.expect)))
        << c.plugin << ": " << reports[0].result.message;
    if (c.expect == Status::Passed) {
      EXPECT_EQ(reports[0].result.message, "the toolchain's own: frame_dummy") << c.plugin;
    }
  }
}
#endif

TEST(Validator, JsonReport) {
  const auto reports = check::RunChecks(Options("fixtures/canary_unwritten.sem", "process.grid"));
  const nlohmann::json j = check::ReportJson(reports, 7);
  EXPECT_EQ(j["seed"], 7);
  ASSERT_EQ(j["results"].size(), 1u);
  EXPECT_EQ(j["results"][0]["status"], "failed");
  EXPECT_EQ(j["results"][0]["check"], "process.grid");
  EXPECT_FALSE(check::Passed(reports));
}

// The JUnit report: a suite a plug-in with the seed, a case a check, each
// status as CI systems read it, and every text escaped, bytes that are not
// UTF-8 and characters XML cannot hold included.
TEST(Validator, JunitReport) {
  const std::vector<check::Report> reports = {
      {"A & <B>.sem", "library.load", {Status::Passed, ""}},
      {"A & <B>.sem", "process.grid", {Status::Failed, "out[3] \"unwritten\" < 'marker' & more\nline two"}},
      {"A & <B>.sem", "gui.gestures", {Status::Crashed, std::string("signal 11 \x01\x1B[31m \xFF\xC0\x80 end")}},
      {"Müller/鍵盤.sem", "records.gui", {Status::Skipped, "no GUI half"}},
      {"Müller/鍵盤.sem", "library.kinds", {Status::Warning, "flags 0x180 without a GUI half"}},
      {"Müller/鍵盤.sem", "pins.short-count", {Status::Passed, "host pin counts 0 to 7"}},
  };
  const std::string xml = check::ReportJunit(reports, 12345678901ull);
  const char *const expected[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"semhost check\" tests=\"6\" failures=\"1\" "
      "errors=\"1\" skipped=\"1\">",
      "<testsuite name=\"A &amp; &lt;B&gt;.sem\" tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\">",
      "<property name=\"seed\" value=\"12345678901\"/>",
      "<testcase classname=\"A &amp; &lt;B&gt;.sem\" name=\"library.load\"/>",
      "<failure type=\"failed\" message=\"out[3] &quot;unwritten&quot; &lt; &apos;marker&apos; &amp; more&#10;line "
      "two\">",
      "<error type=\"crashed\" message=\"signal 11 \\x01\\x1B[31m \\xFF\\xC0\\x80 end\">",
      "<testsuite name=\"Müller/鍵盤.sem\" tests=\"3\" failures=\"0\" errors=\"0\" skipped=\"1\">",
      "<skipped message=\"no GUI half\"/>",
      "<system-out>warning: flags 0x180 without a GUI half</system-out>",
      "<system-out>host pin counts 0 to 7</system-out>",
  };
  for (const char *e : expected) EXPECT_NE(xml.find(e), std::string::npos) << e << "\nin\n" << xml;
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
  EXPECT_EQ(xml.find('\xFF'), std::string::npos);
  EXPECT_EQ(xml.find("\n</testsuites>\n"), xml.size() - 15);
}

// A file that is no module, or one laid out wrongly, is one failure: the
// image check's, not one in every check.
TEST(Validator, AFileThatIsNoModuleFailsOnce) {
  {
    std::ifstream in("Ostinel.sem", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream("fixtures/cut_at_the_end.sem", std::ios::binary) << whole.substr(0, whole.size() - 64);
  }
  struct Case {
    const char *plugin, *message;
  } cases[] = {
    {"fixtures/fixture_no_exports.sem", "is not a module: it does not export getModuleProperties"},
#if defined(_WIN32)
    {"semhost.exe", "is a program, not a plug-in library"},
#else
    {"semhost", "is a program"},
#endif
#if !defined(_WIN32)  // (an ELF file ends with its section table; a PE file may end with what is never loaded)
    {"fixtures/cut_at_the_end.sem", "lies past the end of the file"},
#endif
  };
  for (const auto &c : cases) {
    const auto reports = check::RunChecks(Options(c.plugin));
    ASSERT_EQ(reports.size(), 1u) << c.plugin;
    EXPECT_EQ(reports[0].check, "library.image") << c.plugin;
    EXPECT_NE(reports[0].result.message.find(c.message), std::string::npos)
        << c.plugin << ": " << reports[0].result.message;
  }
}

#if defined(_WIN32)
// A child that cannot start is the host's failure, said once with the
// system's reason: not a crash of the module in every check.
TEST(Validator, AChildThatCannotStartIsTheHostsFailure) {
  check::Selection o = Options("Corvane.sem");
  o.program = "no such folder\\semhost.exe";
  try {
    check::RunChecks(o);
    ADD_FAILURE() << "the checks ran without their children";
  } catch (const HostError &e) {
    const std::string said = e.what();
    EXPECT_NE(said.find("cannot start a child process"), std::string::npos) << said;
    EXPECT_NE(said.find("'no such folder\\semhost.exe'"), std::string::npos) << said;
    EXPECT_NE(said.find("(Windows error "), std::string::npos) << said;
  }
}
#endif

}  // namespace
