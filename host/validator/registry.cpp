// The list of checks, and how one runs in this process.
#include "host/core/host_error.h"
#include "host/core/module_call_faults.h"
#include "host/validator/check_support.h"

namespace semhost::check {

const char *StatusName(Status s) {
  switch (s) {
    case Status::Passed:
      return "passed";
    case Status::Failed:
      return "failed";
    case Status::Crashed:
      return "crashed";
    case Status::Skipped:
      return "skipped";
    case Status::Warning:
      return "warning";
  }
  return "?";
}

const std::vector<Check> &AllChecks() {
  static const std::vector<Check> kChecks = [] {
    std::vector<Check> all;
    for (auto group :
         {&LibraryChecks, &RecordChecks, &PinChecks, &DispatchChecks, &HeapChecks, &ProcessChecks, &GuiChecks,
          &MidiChecks, &AbiChecks, &ThreadChecks, &StateChecks, &HostCallChecks, &SleepChecks, &RateChecks}) {
      const std::vector<Check> checks = group();
      all.insert(all.end(), checks.begin(), checks.end());
    }
    return all;
  }();
  return kChecks;
}

namespace {

Result RunCaught(const Check &check, const Context &context) {
  try {
    return check.run(context);
  } catch (const Outcome &o) {
    return {o.status, o.message};
  } catch (const HostError &e) {
    return {Status::Failed, e.what()};
  } catch (const std::exception &e) {
    return {Status::Failed, std::string("unexpected: ") + e.what()};
  }
}

}  // namespace

// The module's calls into the host are held to their rules during every
// check (module_call_faults.h): a check that passed fails on the first call
// that broke one, and one that failed says it too.
Result RunInProcess(const Check &check, const Context &context) {
  ForgetModuleCallFaults();
  Result r = RunCaught(check, context);
  if (ModuleCallFaultCount() == 0) return r;
  const std::string calls =
      "host.calls: " + FirstModuleCallFault() + " (" + std::to_string(ModuleCallFaultCount()) + " such calls in all)";
  if (r.status == Status::Failed || r.status == Status::Crashed) {
    r.message += "; also " + calls;
    return r;
  }
  return {Status::Failed, calls};
}

}  // namespace semhost::check
