/*
 * Runs one check in a child process, so that a crash or a hang ends the child and comes back as a
 * Crashed result. On Windows the child is a program started with the words of ChildArguments, and
 * the last line of its output is decoded; elsewhere the child is a fork that calls RunInProcess
 * itself and writes the encoded result to a pipe. Failing to make the pipe or the child throws
 * HostError instead of giving a Result, since that says nothing about the plug-in.
 */
#include "host/validator/child_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/core/host_error.h"
#include "host/core/native_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace semhost::check {

// A result travels from the child as "status\tmessage".
std::string EncodeResult(const Result &r) {
  // A newline ends the record, so those within the message become spaces. Tabs may stay, because
  // DecodeResult splits at the first one only.
  std::string m = r.message;
  for (char &ch : m)
    if (ch == '\n') ch = ' ';
  return std::string(StatusName(r.status)) + "\t" + m + "\n";
}

// Leaves r untouched when it returns false, which callers take to mean that the child ended
// without giving a result.
bool DecodeResult(const std::string &text, Result &r) {
  const size_t tab = text.find('\t');
  if (tab == std::string::npos) return false;
  const std::string status = text.substr(0, tab);
  for (Status s : {Status::Passed, Status::Failed, Status::Crashed, Status::Skipped, Status::Warning}) {
    if (status == StatusName(s)) {
      r.status = s;
      r.message = text.substr(tab + 1);
      while (!r.message.empty() && (r.message.back() == '\n' || r.message.back() == '\r')) r.message.pop_back();
      return true;
    }
  }
  return false;
}

std::vector<std::string> ChildArguments(const std::string &name, const Context &ctx) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.17g", ctx.threads_seconds);  // read back as the same double
  return {kCheckCommandName,
          kInProcessOption,
          kResultLineOption,
          kOnlyOption,
          name,
          kSeedOption,
          std::to_string(ctx.seed),
          kCyclesOption,
          std::to_string(ctx.cycles),
          kThreadsSecondsOption,
          seconds,
          ctx.plugin};
}

#if defined(_WIN32)

namespace {

// Ends the process with the exception's own code, which RunIsolated reads back as the exit code:
// an access violation is reported as exception 0xC0000005.
LONG WINAPI EndWithCode(EXCEPTION_POINTERS *e) {
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// This program's own file, however long its path.
std::wstring SelfPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length is complete. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

std::string ErrorText(DWORD code) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer; it has to be released with LocalFree.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = text ? Narrow(text) : "";
  if (text) LocalFree(text);
  // System messages end with a full stop and a line break, which would split the sentence they are
  // put into.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return (message.empty() ? "" : message + " ") + "(Windows error " + std::to_string(code) + ")";
}

}  // namespace

void EndOnCrash() {
  // Without these modes a crash could open a dialog box and keep the process waiting until the
  // timeout.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndWithCode);
}

Result RunIsolated(const Check &c, const Context &ctx, int timeout_s, const std::string &program) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &sa, 0))
    throw HostError("cannot run the checks in child processes: no pipe: " + ErrorText(GetLastError()));
  // Both ends were created inheritable; the child needs only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // The program by its full name, in the system's form; the child reads its
  // arguments back from the wide command line.
  const std::wstring self = program.empty() ? SelfPath() : WindowsPath(program);
  std::vector<std::string> words = ChildArguments(c.name, ctx);
  words.insert(words.begin(), program.empty() ? Narrow(self) : program);
  // Kept in a string of its own because CreateProcessW may write to the command line it is given.
  std::wstring line = Widen(WindowsCommandLine(words));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // A start can fail for a moment when the machine is busy (Wine's server
  // under load does): tried again a few times before the check is lost.
  BOOL ok = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
    // Waits 200, 400 and 800 ms before the second, third and fourth attempts.
    if (attempt > 0) Sleep(100u << attempt);
    ok = CreateProcessW(self.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (!ok) error = GetLastError();
  }
  // The parent's copy must go before reading: while it is open, ReadFile would not see the end of
  // the pipe after the child has exited.
  CloseHandle(write_end);
  if (!ok) {
    // The host's failure, not the module's: said once, for the whole run.
    CloseHandle(read_end);
    throw HostError("cannot start a child process to run the checks ('" + (program.empty() ? Narrow(self) : program) +
                    "'): " + ErrorText(error));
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
    // Starts before the final newline to find the one that precedes the last line, so anything
    // printed earlier is ignored. For "a\nb\n", size 4, the search starts at index 2, finds index
    // 1 and leaves "b\n".
    const size_t at = out.rfind("\n", out.size() >= 2 ? out.size() - 2 : 0);
    const std::string last = at == std::string::npos ? out : out.substr(at + 1);
    if (!DecodeResult(last, r)) {
      char text[48];
      // Codes from 0xC0000000 up are error-level exception codes, such as those EndWithCode passes
      // on; smaller ones are shown as plain exit codes.
      std::snprintf(text, sizeof text, code >= 0xC0000000u ? "ended by exception 0x%08lX" : "exited with code %lu",
                    static_cast<unsigned long>(code));
      r = {Status::Crashed, text};
    }
  }
  CloseHandle(read_end);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

#else

// Nothing to set up: a fatal signal ends the child by default, and waitpid tells the parent which
// one it was.
void EndOnCrash() {}

// The program path is not needed, since fork copies the running process together with the check
// and its context.
Result RunIsolated(const Check &c, const Context &ctx, int timeout_s, const std::string &) {
  int fds[2];
  // A check run here after all could take the validator down with it: the
  // host's failure, said once for the whole run.
  if (pipe(fds) != 0)
    throw HostError(std::string("cannot run the checks in child processes: no pipe: ") + std::strerror(errno));
  // Text still buffered would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    throw HostError(std::string("cannot start a child process to run the checks: ") + std::strerror(error));
  }
  if (child == 0) {
    close(fds[0]);
    const std::string line = EncodeResult(RunInProcess(c, ctx));
    ssize_t unused = write(fds[1], line.data(), line.size());
    (void)unused;
    // Leaves without running exit handlers or static destructors, which belong to the parent's
    // copy of the program, and without flushing copied output buffers.
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 once the child's end is gone, even if it
  // crashed before writing.
  close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false;
  for (;;) {
    // Worked out anew on each turn, so output arriving in small pieces cannot stretch the time
    // limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline test, which alone decides that
    // the child hung.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Must come before waitpid, which would otherwise block on the hung child. Waiting is needed in
  // either case, so that no zombie is left.
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  Result r;
  // Tested before the signal, or the SIGKILL sent above would be reported as the child's own
  // death.
  if (timed_out) return {Status::Crashed, "hung: no answer within " + std::to_string(timeout_s) + " s"};
  if (WIFSIGNALED(status))
    return {Status::Crashed, std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                 strsignal(WTERMSIG(status)) + ")"};
  // Without a readable result even exit status 0 counts as a crash, as when the module calls exit
  // itself.
  if (!DecodeResult(out, r)) return {Status::Crashed, "exited with status " + std::to_string(WEXITSTATUS(status))};
  return r;
}

#endif

}  // namespace semhost::check
