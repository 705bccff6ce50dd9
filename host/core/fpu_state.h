// The floating-point control state (x87 control word, MXCSR) as the host
// sees it, and a trial: while one is set, every outermost call into a module
// (either half) starts with the trial's state and must return with it; the
// host's own state is put back after each call. For tools that check a
// module keeps the state it was given. The trial is set while no module
// runs; calls on every thread apply it, each thread's outermost call alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace semhost {

struct FpuState {
  uint16_t x87 = 0x037F;    // control word (32-bit x86 only: 64-bit code leaves the x87 alone)
  uint32_t mxcsr = 0x1F80;  // control bits; the sticky exception flags (bits 0-5) are not state
};

bool HasFpuState();  // x86 builds
FpuState ReadFpuState();
void WriteFpuState(const FpuState &s);
bool SameFpuControls(const FpuState &a, const FpuState &b);
std::string DescribeFpuState(const FpuState &s);  // "x87 0x037F, MXCSR 0x1F80"

// The trial state, or none (calls run in whatever state the host is in).
void SetFpuTrial(std::optional<FpuState> trial);
// The first call that returned with another state: "after a process call:
// x87 0x007F, MXCSR 0x1F80 (was ...)"; empty while none did.
const std::string &FpuTrialProblem();

// Marks one call into a module; the outermost one applies the trial.
class FpuTrialCall {
 public:
  explicit FpuTrialCall(const char *what);
  ~FpuTrialCall();
  FpuTrialCall(const FpuTrialCall &) = delete;
  FpuTrialCall &operator=(const FpuTrialCall &) = delete;

 private:
  const char *m_what;
  bool m_applied = false;
  FpuState m_host;
  FpuState m_trial;
};

}  // namespace semhost
