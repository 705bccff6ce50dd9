#include "host/validator/validator.h"

#include <cstdio>

#include "host/core/binary_image.h"
#include "host/core/host_error.h"

#include "host/validator/child_runner.h"

namespace semhost::check {

namespace {

bool Matches(const std::string &name, const std::vector<std::string> &patterns) {
  for (const auto &p : patterns)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

// Whether the selection runs the check of this name.
bool Chosen(const Selection &o, const std::string &name) {
  return (o.include.empty() || Matches(name, o.include)) && !Matches(name, o.exclude);
}

std::string CheckNames() {
  std::string names;
  for (const auto &c : AllChecks()) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

}  // namespace

void CheckSelection(const Selection &o) {
  for (const auto *patterns : {&o.include, &o.exclude})
    for (const auto &p : *patterns) {
      bool any = false;
      for (const auto &c : AllChecks()) any = any || Matches(c.name, {p});
      if (!any) throw UsageError("no check name contains " + Quoted(p) + "; the checks are: " + CheckNames());
    }
  bool any = false;
  for (const auto &c : AllChecks()) any = any || Chosen(o, c.name);
  if (!any)
    throw UsageError("the checks chosen with --include and --exclude leave none to run; the checks are: " +
                     CheckNames());
  // The threads check runs that long after its least work: within a child's
  // time limit, or it would be reported crashed for the user's own numbers.
  const char *const threads = "threads.real-host";
  if (!o.in_process && Chosen(o, threads) && o.threads_seconds >= o.timeout_seconds) {
    char text[160];
    std::snprintf(text, sizeof text, "--threads-seconds %g leaves %s no time within --timeout %d", o.threads_seconds,
                  threads, o.timeout_seconds);
    throw UsageError(text);
  }
}

std::vector<Report> RunChecks(const Selection &o) {
  CheckSelection(o);
  std::vector<Report> reports;
  for (const auto &plugin : o.plugins) {
    // A file the loader must not be given fails once, not in every check.
    try {
      CheckLoadableImage(plugin);
    } catch (const HostError &e) {
      reports.push_back({plugin, "library.image", Result{Status::Failed, e.what()}});
      continue;
    }
    for (const auto &c : AllChecks()) {
      if (!o.include.empty() && !Matches(c.name, o.include)) continue;
      if (Matches(c.name, o.exclude)) continue;
      const Context ctx{plugin, o.seed, o.cycles, o.threads_seconds};
      reports.push_back(
          {plugin, c.name, o.in_process ? RunInProcess(c, ctx) : RunIsolated(c, ctx, o.timeout_seconds, o.program)});
    }
  }
  return reports;
}

bool Passed(const std::vector<Report> &reports) {
  if (reports.empty()) return false;  // nothing checked is nothing passed
  for (const auto &r : reports)
    if (r.result.status == Status::Failed || r.result.status == Status::Crashed) return false;
  return true;
}

}  // namespace semhost::check
