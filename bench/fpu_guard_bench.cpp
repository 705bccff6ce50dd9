// What the entry points' FPU guard costs a call: an empty process function
// called through its record, with the host in the module's own state (the
// guard only reads the control words) and in another one (it switches and
// switches back), against a plain call of an empty function.
#include <benchmark/benchmark.h>

#include "host/core/fpu_state.h"
#include "se_sdk2/SEModule_base.h"

namespace {

class Empty : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
  void Open() override { SetProcessFunction<&Empty::Process>(); }
  void Process(int, int) {}
};

__attribute__((noinline)) void SE_CDECL PlainEmpty(void *, int32_t, int32_t) { benchmark::ClobberMemory(); }

// The host's state for a run: the module's own, or x87 at 24 bits rounding
// down and MXCSR rounding toward zero with FTZ and DAZ.
semhost::FpuState HostState(int64_t other) { return other ? semhost::FpuState{0x047F, 0xFFC0} : semhost::FpuState{}; }

void BM_PlainCall(benchmark::State &state) {
  SeProcessFunction f = &PlainEmpty;
  benchmark::DoNotOptimize(f);
  for (auto _ : state) f(nullptr, 0, 64);
}
BENCHMARK(BM_PlainCall);

void BM_GuardedProcessCall(benchmark::State &state) {
  Empty *m = new Empty(nullptr, 0);
  ModuleRecord *r = m->Record();
  r->dispatcher(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
  const semhost::FpuState before = semhost::ReadFpuState();
  semhost::WriteFpuState(HostState(state.range(0)));
  for (auto _ : state) r->process_function(r->object, 0, 64);
  semhost::WriteFpuState(before);
  r->dispatcher(r, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  state.SetLabel(state.range(0) ? "host in another state" : "host in the module's state");
}
BENCHMARK(BM_GuardedProcessCall)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
