#include "host/core/fpu_state.h"

#include <atomic>
#include <cstdio>

namespace semhost {

namespace {

constexpr uint32_t kMxcsrFlags = 0x3F;
// Set while no module runs; read by every thread's calls. Packed so a call
// reads it whole: bit 48 says a trial is set, then x87 and MXCSR.
std::atomic<uint64_t> g_trial{0};
constexpr uint64_t kTrialSet = uint64_t{1} << 48;
// The first thread to find a problem claims the text; it is read once the
// calls have ended.
std::atomic<bool> g_problem_claimed{false};
std::string g_problem;
thread_local int g_depth = 0;  // outermost call per thread

std::optional<FpuState> Trial() {
  const uint64_t t = g_trial.load(std::memory_order_acquire);
  if (!(t & kTrialSet)) return std::nullopt;
  FpuState s;
  s.x87 = static_cast<uint16_t>(t >> 32);
  s.mxcsr = static_cast<uint32_t>(t);
  return s;
}

}  // namespace

#if defined(__i386__) || defined(__x86_64__)
bool HasFpuState() { return true; }

FpuState ReadFpuState() {
  FpuState s;
  asm volatile("fnstcw %0" : "=m"(s.x87)::"memory");
  asm volatile("stmxcsr %0" : "=m"(s.mxcsr)::"memory");
  return s;
}

void WriteFpuState(const FpuState &s) {
  uint32_t mxcsr;
  asm volatile("stmxcsr %0" : "=m"(mxcsr)::"memory");
  mxcsr = (s.mxcsr & ~kMxcsrFlags) | (mxcsr & kMxcsrFlags);
  asm volatile("fldcw %0" ::"m"(s.x87) : "memory");
  asm volatile("ldmxcsr %0" ::"m"(mxcsr) : "memory");
}
#else
bool HasFpuState() { return false; }
FpuState ReadFpuState() { return {}; }
void WriteFpuState(const FpuState &) {}
#endif

bool SameFpuControls(const FpuState &a, const FpuState &b) {
#if defined(__i386__)
  if (a.x87 != b.x87) return false;
#endif
  return (a.mxcsr & ~kMxcsrFlags) == (b.mxcsr & ~kMxcsrFlags);
}

std::string DescribeFpuState(const FpuState &s) {
  char text[48];
  std::snprintf(text, sizeof text, "x87 0x%04X, MXCSR 0x%04X", s.x87, static_cast<unsigned>(s.mxcsr & ~kMxcsrFlags));
  return text;
}

void SetFpuTrial(std::optional<FpuState> trial) {
  g_problem.clear();
  g_problem_claimed.store(false, std::memory_order_release);
  g_trial.store(trial ? kTrialSet | uint64_t{trial->x87} << 32 | trial->mxcsr : 0, std::memory_order_release);
}

const std::string &FpuTrialProblem() { return g_problem; }

FpuTrialCall::FpuTrialCall(const char *what) : m_what(what) {
  if (g_depth++ != 0) return;
  const std::optional<FpuState> trial = Trial();
  if (!trial) return;
  m_trial = *trial;
  m_host = ReadFpuState();
  WriteFpuState(m_trial);
  m_applied = true;
}

FpuTrialCall::~FpuTrialCall() {
  --g_depth;
  if (!m_applied) return;
  const FpuState after = ReadFpuState();
  WriteFpuState(m_host);
  if (SameFpuControls(after, m_trial) || g_problem_claimed.exchange(true, std::memory_order_acq_rel)) return;
  g_problem =
      std::string("after ") + m_what + ": " + DescribeFpuState(after) + " (was " + DescribeFpuState(m_trial) + ")";
}

}  // namespace semhost
