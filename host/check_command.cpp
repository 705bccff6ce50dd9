// semhost check: runs the validator's checks against one or more plug-ins,
// each check in a child process with a time limit so that a crash or a hang
// is reported as such.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "host_error.h"
#include "json_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace semhost {

using check::Result;
using check::Status;

namespace {

// Patterns are plain substrings, not wildcards. An empty list matches nothing, which is why
// RunChecks tests for an empty include list separately.
bool Matches(const std::string &name, const std::vector<std::string> &patterns) {
  for (const auto &p : patterns)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

// A result travels from the child as "status\tmessage".
std::string Encode(const Result &r) {
  // The answer must stay on one line: the Windows parent keeps only the last line of the child's
  // output. A tab in the message does no harm, as Decode splits at the first one.
  std::string m = r.message;
  for (char &ch : m)
    if (ch == '\n') ch = ' ';
  return std::string(check::StatusName(r.status)) + "\t" + m + "\n";
}

// Returns false and leaves r alone when there is no tab or the status name is unknown; both
// parents then report the child as crashed.
bool Decode(const std::string &text, Result &r) {
  const size_t tab = text.find('\t');
  if (tab == std::string::npos) return false;
  const std::string status = text.substr(0, tab);
  for (Status s : {Status::Passed, Status::Failed, Status::Crashed, Status::Skipped, Status::Warning}) {
    if (status == check::StatusName(s)) {
      r.status = s;
      r.message = text.substr(tab + 1);
      while (!r.message.empty() && (r.message.back() == '\n' || r.message.back() == '\r'))
        r.message.pop_back();
      return true;
    }
  }
  return false;
}

#if defined(_WIN32)

std::string SelfPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

// Runs this program again for the one check, with the same seed and cycle count, and reads the
// result line that CheckCommand prints under --result-line.
Result RunIsolated(const check::Check &c, const check::Context &ctx, int timeout_s,
                   const std::string &program) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return check::RunInProcess(c, ctx);
  // Only the write end is for the child; the read end stays private to this process.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::string cmd = "\"" + (program.empty() ? SelfPath() : program) + "\" check --in-process --result-line --only " + c.name +
                    " --seed " + std::to_string(ctx.seed) + " --cycles " + std::to_string(ctx.cycles) +
                    " \"" + ctx.plugin + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent's own copy has to go, or ReadFile would wait for more output after the child has
  // exited.
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(read_end);
    return {Status::Crashed, "cannot start a child process"};
  }
  const DWORD waited = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_s) * 1000);
  Result r;
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    r = {Status::Crashed, "hung: no answer within " + std::to_string(timeout_s) + " s"};
  } else {
    std::string out;
    char buf[4096];
    DWORD n;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // The search starts before the final newline, so it finds the one ahead of the last line. In
    // "log\nX\t\n" (7 characters) it starts at 5 and finds 3, leaving "X\t\n"; whatever was
    // printed earlier is dropped.
    const size_t at = out.rfind("\n", out.size() >= 2 ? out.size() - 2 : 0);
    const std::string last = at == std::string::npos ? out : out.substr(at + 1);
    if (!Decode(last, r)) r = {Status::Crashed, "exited with code " + std::to_string(code)};
  }
  CloseHandle(read_end);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

#else

// The forked child is a copy of this process with the check already in memory, so the program path
// goes unused.
Result RunIsolated(const check::Check &c, const check::Context &ctx, int timeout_s,
                   const std::string &) {
  int fds[2];
  if (pipe(fds) != 0) return check::RunInProcess(c, ctx);
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return check::RunInProcess(c, ctx);
  }
  if (child == 0) {
    close(fds[0]);
    const std::string line = Encode(check::RunInProcess(c, ctx));
    ssize_t unused = write(fds[1], line.data(), line.size());
    (void)unused;
    // Leaves without running exit handlers or static destructors, which belong to the parent's
    // copy of the program.
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 once the child's end is gone, and the loop
  // can stop.
  close(fds[1]);
  std::string out;
  // One deadline covers the whole check; output arriving in between does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The kill must come before waitpid, which would otherwise block on a hung child. waitpid then
  // reaps the child in every case.
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  Result r;
  if (timed_out) return {Status::Crashed, "hung: no answer within " + std::to_string(timeout_s) + " s"};
  // Death by a signal overrides anything the child managed to write.
  if (WIFSIGNALED(status))
    return {Status::Crashed, std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                 strsignal(WTERMSIG(status)) + ")"};
  // Reached when the child ended by itself without a readable answer, for instance because the
  // code under test called exit.
  if (!Decode(out, r)) return {Status::Crashed, "exited with status " + std::to_string(WEXITSTATUS(status))};
  return r;
}

#endif

}  // namespace

std::vector<CheckReport> RunChecks(const CheckOptions &o) {
  std::vector<CheckReport> reports;
  for (const auto &plugin : o.plugins) {
    for (const auto &c : check::AllChecks()) {
      if (!o.include.empty() && !Matches(c.name, o.include)) continue;
      // Exclusion wins over inclusion when a name matches both.
      if (Matches(c.name, o.exclude)) continue;
      check::Context ctx{plugin, o.seed, o.cycles};
      CheckReport rep{plugin, c.name, {}};
      rep.result = o.in_process ? check::RunInProcess(c, ctx) : RunIsolated(c, ctx, o.timeout_seconds, o.program);
      reports.push_back(rep);
    }
  }
  return reports;
}

int CheckCommand(const CheckOptions &o) {
  if (o.list) {
    for (const auto &c : check::AllChecks()) std::printf("%-24s %s\n", c.name, c.description);
    return 0;
  }
  if (o.plugins.empty()) throw HostError("name at least one plug-in to check");
  if (!o.result_line && !o.json)
    std::fprintf(stderr, "seed %llu (replay with --seed %llu)\n", static_cast<unsigned long long>(o.seed),
                 static_cast<unsigned long long>(o.seed));
  const auto reports = RunChecks(o);
  if (o.result_line) {  // a child's answer to its parent
    // The verdict travels in the line, so the exit status is 0 even for a failed check.
    std::fputs(Encode(reports.empty() ? Result{Status::Skipped, "no such check"} : reports[0].result).c_str(), stdout);
    return 0;
  }
  // Indexed by the Status value, so the labels in the closing summary depend on the order of that
  // enum.
  int counts[5] = {};
  bool bad = false;
  if (o.json) std::printf("{\"seed\": %llu, \"results\": [", static_cast<unsigned long long>(o.seed));
  // Cleared once a result is printed, not merely visited, so results hidden by only_failed leave
  // no stray comma in the JSON.
  bool first = true;
  for (const auto &r : reports) {
    ++counts[static_cast<int>(r.result.status)];
    const bool failing = r.result.status == Status::Failed || r.result.status == Status::Crashed;
    bad |= failing;
    // Comes after the counting, so hidden results still show in the summary. Skipped checks and
    // warnings don't affect the exit status.
    if (o.only_failed && !failing) continue;
    if (o.json) {
      std::printf("%s\n  {\"plugin\": %s, \"check\": %s, \"status\": \"%s\", \"message\": %s}", first ? "" : ",",
                  JsonText(r.plugin).c_str(), JsonText(r.check).c_str(), check::StatusName(r.result.status),
                  JsonText(r.result.message).c_str());
      first = false;
    } else {
      std::printf("%-8s %-24s %s%s%s\n", check::StatusName(r.result.status), r.check.c_str(), r.plugin.c_str(),
                  r.result.message.empty() ? "" : ": ", r.result.message.c_str());
    }
  }
  if (o.json) {
    std::printf("\n]}\n");
  } else {
    std::printf("\n%d passed, %d failed, %d crashed, %d skipped, %d warnings\n", counts[0], counts[1], counts[2],
                counts[3], counts[4]);
  }
  return bad ? 1 : 0;
}

}  // namespace semhost
