#include "host/core/plugin_guard.h"

#include "host/core/output_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <csignal>
#include <cstdlib>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace semhost {

namespace {

constexpr int kNoStage = -1;

const char *const kStageWords[] = {"loading", "in a call", "unloading"};  // by PluginStage

// The stage, guarded by `mutex`; the watchdog waits on `changed`.
struct StageState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;
  int stage = kNoStage;
  bool guarded = false, armed = false;
  double limit_s = kDefaultLoadTimeLimit;
  std::chrono::steady_clock::time_point deadline;
};

// Never destroyed: the watchdog waits on it until the process ends.
StageState &State() {
  static StageState *const state = new StageState;
  return *state;
}

// The crash report's first words for the present stage, written before any
// crash: a signal handler or exception filter may not allocate or lock. Two
// buffers, so that the one a crash reads is never half written.
char g_crash_lines[2][640];
std::atomic<int> g_crash_line{0};

void PrepareCrashLine(const std::string &name, int stage) {
  const int next = 1 - g_crash_line.load();
  if (stage == kNoStage)
    std::snprintf(g_crash_lines[next], sizeof g_crash_lines[next], "semhost: crashed");
  else
    std::snprintf(g_crash_lines[next], sizeof g_crash_lines[next], "semhost: '%.500s' crashed %s%s", name.c_str(),
                  stage == static_cast<int>(PluginStage::kCalling) ? "" : "while ", kStageWords[stage]);
  g_crash_line.store(next);
}

// Appends `text` to the buffer `line` of `size` bytes holding `used`.
void Append(char *line, size_t size, size_t &used, const char *text) {
  while (*text && used + 1 < size) line[used++] = *text++;
  line[used] = '\0';
}
void AppendNumber(char *line, size_t size, size_t &used, unsigned long long value, unsigned base, int digits) {
  char text[24];
  int n = 0;
  do {
    text[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while ((value || n < digits) && n < 20);
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = text[n - 1 - i];
  out[n] = '\0';
  Append(line, size, used, out);
}

void WriteError(const char *text, size_t n);
[[noreturn]] void EndNow();

// What the command printed before the crash is kept: standard output may be a
// pipe or a file, buffered in the process. Only when no other thread is in
// the middle of writing it, so that ending never waits.
void FlushOutputIfFree();

void Watch() {
  StageState &s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (!s.armed) {
      s.changed.wait(lock);
      continue;
    }
    if (s.changed.wait_until(lock, s.deadline) != std::cv_status::timeout || !s.armed) continue;
    if (std::chrono::steady_clock::now() < s.deadline) continue;
    char line[800];
    std::snprintf(line, sizeof line, "semhost: '%.500s' did not finish %s within %g s\n", s.name.c_str(),
                  kStageWords[s.stage], s.limit_s);
    WriteError(line, std::strlen(line));
    EndNow();
  }
}

// Everything the watchdog will call, called once: the thread library looks
// some system functions up on first use, and under Windows a look-up takes
// the loader's lock, which a plug-in stuck loading holds.
void WarmUp() {
  StageState &s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait_until(lock, std::chrono::steady_clock::now());
  char line[64];
  std::snprintf(line, sizeof line, "%.8s %g", "x", s.limit_s);
  WriteError(line, 0);
}

// Starts the watchdog and waits until it runs: a thread starting later, while
// the loader holds its lock, could wait for that lock itself.
// The handshake is shared with the thread, not on this stack: the caller may
// return as soon as it sees `running`, before the thread's notify is done.
void StartWatchdog() {
  struct Handshake {
    std::mutex mutex;
    std::condition_variable started;
    bool running = false;
  };
  const auto h = std::make_shared<Handshake>();
  std::thread([h] {
    WarmUp();
    {
      std::lock_guard<std::mutex> lock(h->mutex);
      h->running = true;
    }
    h->started.notify_one();
    Watch();
  }).detach();
  std::unique_lock<std::mutex> lock(h->mutex);
  h->started.wait(lock, [&] { return h->running; });
}

void SetStage(const std::string &name, int stage) {
  StageState &s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.name = name;
    s.stage = stage;
    s.armed = s.guarded &&
              (stage == static_cast<int>(PluginStage::kLoading) || stage == static_cast<int>(PluginStage::kUnloading));
    if (s.armed)
      s.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(s.limit_s));
    PrepareCrashLine(name, stage);
  }
  s.changed.notify_all();
}

#if defined(_WIN32)

void WriteError(const char *text, size_t n) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
}

// TerminateProcess runs no DLL's clean-up code, ExitProcess would.
[[noreturn]] void EndNow() {
  RemovePendingOutputs();
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *e) {
  char line[800];
  size_t used = 0;
  Append(line, sizeof line, used, g_crash_lines[g_crash_line.load()]);
  Append(line, sizeof line, used, ": exception 0x");
  AppendNumber(line, sizeof line, used, e->ExceptionRecord->ExceptionCode, 16, 8);
  Append(line, sizeof line, used, " at 0x");
  AppendNumber(line, sizeof line, used, reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress), 16,
               2 * sizeof(void *));
  Append(line, sizeof line, used, "\n");
  WriteError(line, used);
  FlushOutputIfFree();
  EndNow();
}

// abort() in a plug-in (a failed assertion, std::terminate) raises SIGABRT in
// the C runtime the host shares with it, not an exception: said the same way.
void ReportAbort(int) {
  char line[800];
  size_t used = 0;
  Append(line, sizeof line, used, g_crash_lines[g_crash_line.load()]);
  Append(line, sizeof line, used, ": signal 22 (SIGABRT)\n");
  WriteError(line, used);
  FlushOutputIfFree();
  EndNow();
}

void FlushOutputIfFree() { std::fflush(stdout); }

// No dialog, no debugger: a plug-in's start-up code may have put its own
// filter in place of ours, so it is set again at every stage.
void InstallCrashReport() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
  signal(SIGABRT, ReportAbort);
}

#else

void WriteError(const char *text, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// _exit runs no library's destructors, exit would.
[[noreturn]] void EndNow() {
  RemovePendingOutputs();
  _exit(1);
}

// SIGABRT too: abort() in a plug-in (a failed assertion, std::terminate).
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const char *const kCrashSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"};
constexpr int kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_previous[kCrashSignalCount];

// ftrylockfile succeeds for the thread that holds the lock already, which
// may have crashed inside the C library's own writing: the buffer is then
// flushed as it stands, after the report is out.
void FlushOutputIfFree() {
  if (ftrylockfile(stdout) != 0) return;
  fflush_unlocked(stdout);
  funlockfile(stdout);
}
std::atomic<bool> g_plugin_stage{false};

void ReportCrash(int signal, siginfo_t *, void *) {
  int k = 0;
  while (kCrashSignals[k] != signal) ++k;
  if (!g_plugin_stage.load()) {  // the host's own fault: as it would have ended without us
    sigaction(signal, &g_previous[k], nullptr);
    return;  // the faulting instruction runs again into the earlier handler
  }
  char line[800];
  size_t used = 0;
  Append(line, sizeof line, used, g_crash_lines[g_crash_line.load()]);
  Append(line, sizeof line, used, ": signal ");
  AppendNumber(line, sizeof line, used, static_cast<unsigned>(signal), 10, 1);
  Append(line, sizeof line, used, " (");
  Append(line, sizeof line, used, kCrashSignalNames[k]);
  Append(line, sizeof line, used, ")\n");
  WriteError(line, used);
  FlushOutputIfFree();
  EndNow();
}

// The handlers run on a stack of their own, so that a plug-in that overflows
// the main thread's is reported too.
void InstallCrashReport() {
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = ReportCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int k = 0; k < kCrashSignalCount; ++k) sigaction(kCrashSignals[k], &action, &g_previous[k]);
}

#endif

}  // namespace

void GuardPlugins(double load_time_limit_s) {
  StageState &s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.guarded) return;
    s.guarded = true;
    s.limit_s = load_time_limit_s;
    PrepareCrashLine(s.name, s.stage);
  }
  InstallCrashReport();
  StartWatchdog();
}

PluginStageScope::PluginStageScope(const std::string &name, PluginStage stage) {
  {
    StageState &s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_previous_name = s.name;
    m_previous_stage = s.stage;
#if defined(_WIN32)
    if (s.guarded) InstallCrashReport();
#endif
  }
  std::fflush(stdout);
  SetStage(name, static_cast<int>(stage));
#if !defined(_WIN32)
  g_plugin_stage.store(true);
#endif
}

PluginStageScope::~PluginStageScope() {
#if defined(_WIN32)
  if (State().guarded) InstallCrashReport();
#else
  g_plugin_stage.store(m_previous_stage != kNoStage);
#endif
  SetStage(m_previous_name, m_previous_stage);
}

void SetLoadedPlugin(const std::string &name) {
  const int stage = name.empty() ? kNoStage : static_cast<int>(PluginStage::kCalling);
#if !defined(_WIN32)
  g_plugin_stage.store(stage != kNoStage);
#endif
  SetStage(name, stage);
}

}  // namespace semhost
