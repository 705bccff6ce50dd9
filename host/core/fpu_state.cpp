#include "host/core/fpu_state.h"

#include <cstdio>

namespace semhost {

namespace {

constexpr uint32_t kMxcsrFlags = 0x3F;
std::optional<FpuState> g_trial;
std::string g_problem;
int g_depth = 0;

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
  g_trial = trial;
  g_problem.clear();
}

const std::string &FpuTrialProblem() { return g_problem; }

FpuTrialCall::FpuTrialCall(const char *what) : m_what(what) {
  if (g_depth++ != 0 || !g_trial) return;
  m_host = ReadFpuState();
  WriteFpuState(*g_trial);
  m_applied = true;
}

FpuTrialCall::~FpuTrialCall() {
  --g_depth;
  if (!m_applied) return;
  const FpuState after = ReadFpuState();
  WriteFpuState(m_host);
  if (g_problem.empty() && !SameFpuControls(after, *g_trial))
    g_problem =
        std::string("after ") + m_what + ": " + DescribeFpuState(after) + " (was " + DescribeFpuState(*g_trial) + ")";
}

}  // namespace semhost
