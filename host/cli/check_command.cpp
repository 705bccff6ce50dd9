// semhost check: runs the validator's checks and prints its report.
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/cli/check_command.h"
#include "host/core/host_error.h"
#include "host/core/output_file.h"
#include "host/validator/child_runner.h"
#include "host/validator/report_json.h"
#include "host/validator/report_junit.h"
#include "host/validator/validator.h"

namespace semhost {

using check::Status;

int CheckCommand(const CheckOptions &o) {
  if (o.list) {
    for (const auto &c : check::AllChecks()) std::printf("%-24s %s\n", c.name, c.description);
    return 0;
  }
  if (o.selection.plugins.empty()) throw UsageError("name at least one plug-in to check (semhost check PLUGIN...)");
  check::CheckSelection(o.selection);
  if (o.result_line) check::EndOnCrash();
  std::optional<PendingOutput> junit;  // settled before any work
  if (o.junit == "-") throw HostError("cannot write the JUnit report on standard output (-): name a file");
  if (!o.junit.empty() && !o.result_line) junit.emplace(o.junit, o.selection.plugins);
  // The seed goes to standard error so that standard output holds only the report. With JSON it is
  // passed to the report instead.
  if (!o.result_line && !o.json)
    std::fprintf(stderr, "seed %llu (replay with --seed %llu)\n", static_cast<unsigned long long>(o.selection.seed),
                 static_cast<unsigned long long>(o.selection.seed));
  const auto reports = check::RunChecks(o.selection);
  if (o.result_line) {  // a child's answer to its parent
    // Only the first report is sent, and the exit code is 0 even for a failed check, because the
    // outcome travels in the encoded text.
    const check::Result r = reports.empty() ? check::Result{Status::Skipped, "no such check"} : reports[0].result;
    std::fputs(check::EncodeResult(r).c_str(), stdout);
    return 0;
  }
  if (junit) {
    try {
      check::WriteJunit(junit->Path(), reports, o.selection.seed);
    } catch (const HostError &e) {
      throw junit->Failed(e);  // the user's name, not the temporary one
    }
    // Reached only if the whole report was written, since a failure above throws past it.
    junit->Commit();
  }
  // The filter affects only what is listed; the totals, the JUnit file and the exit code use all
  // reports.
  std::vector<check::Report> shown;
  for (const auto &r : reports)
    if (!o.only_failed || r.result.status == Status::Failed || r.result.status == Status::Crashed) shown.push_back(r);
  if (o.json) {
    const std::string text =
        check::ReportJson(shown, o.selection.seed).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  } else {
    for (const auto &r : shown)
      std::printf("%-8s %-24s %s%s%s\n", check::StatusName(r.result.status), r.check.c_str(), r.plugin.c_str(),
                  r.result.message.empty() ? "" : ": ", r.result.message.c_str());
    // Indexed by the numeric value of Status, so the array's size and the order printed must
    // follow the enumeration.
    int counts[5] = {};
    for (const auto &r : reports) ++counts[static_cast<int>(r.result.status)];
    std::printf("\n%d passed, %d failed, %d crashed, %d skipped, %d warnings\n", counts[0], counts[1], counts[2],
                counts[3], counts[4]);
  }
  return check::Passed(reports) ? 0 : 1;
}

}  // namespace semhost
