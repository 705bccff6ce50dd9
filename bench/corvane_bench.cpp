// Corvane's conversion, per sample, on one block-size table: the fast loop
// (best kernel and each forced one), the straightforward reference loop, a
// bare multiply-by-constant loop (the floor), and the whole process call
// through the reference host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/plugin.h"
#include "voltstohertz/convert.h"

namespace {

// The build puts the plug-in beside the benchmark, wherever it is run from.
std::string NextToThisProgram(const std::string &name) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.find_last_of('/') + 1) + name;
}

std::vector<float> Pitches(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = 0.2f + 0.6f * static_cast<float>(i) / static_cast<float>(n);
  return v;
}

void Items(benchmark::State &state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

// Times `loop(in, out, n)` over a block of pitches, its result kept live.
template <typename Loop>
void TimeLoop(benchmark::State &state, Loop loop) {
  const auto in = Pitches(static_cast<int>(state.range(0)));
  std::vector<float> out(in.size());
  for (auto _ : state) {
    loop(in.data(), out.data(), static_cast<int32_t>(in.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Items(state);
}

// The fast loop as Corvane calls it: Convert, with the kernel forced.
void BM_Fast(benchmark::State &state, corvane::Isa isa) {
  if (!corvane::SetIsa(isa)) return state.SkipWithError("not on this CPU");
  TimeLoop(state, [](const float *in, float *out, int32_t n) { corvane::Convert(in, out, n, 1.375f); });
  corvane::SetIsa(corvane::BestIsa());
}

// The same in place (one buffer as input and output, as a host may give
// it): each round first refills the buffer with the pitches, a copy that
// costs about what the baseline floor does.
void BM_FastInPlace(benchmark::State &state, corvane::Isa isa) {
  if (!corvane::SetIsa(isa)) return state.SkipWithError("not on this CPU");
  const auto in = Pitches(static_cast<int>(state.range(0)));
  std::vector<float> buffer(in.size());
  for (auto _ : state) {
    std::copy(in.begin(), in.end(), buffer.begin());
    corvane::Convert(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()), 1.375f);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  Items(state);
  corvane::SetIsa(corvane::BestIsa());
}

void BM_Reference(benchmark::State &state) {
  TimeLoop(state, [](const float *in, float *out, int32_t n) { corvane::ConvertReference(in, out, n, 1.375f); });
}

// The floor: one multiply per sample, vectorised by the compiler. `baseline`
// is built for the build's baseline (SSE2 on x86), as the reference loop is;
// `widest` for the widest instruction set this CPU runs, as the best kernel.
using MultiplyLoop = void (*)(const float *, float *, int, float);

__attribute__((noinline)) void MultiplyBaseline(const float *__restrict in, float *__restrict out, int n, float k) {
#pragma omp simd
  for (int i = 0; i < n; ++i) out[i] = in[i] * k;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target_clones("avx512f", "avx2", "default"))) void MultiplyWidest(const float *__restrict in,
                                                                                 float *__restrict out, int n,
                                                                                 float k) {
#pragma omp simd
  for (int i = 0; i < n; ++i) out[i] = in[i] * k;
}
#else
constexpr MultiplyLoop MultiplyWidest = MultiplyBaseline;
#endif

void BM_MultiplyFloor(benchmark::State &state, MultiplyLoop multiply) {
  TimeLoop(state, [multiply](const float *in, float *out, int32_t n) { multiply(in, out, n, 1.375f); });
}

// Corvane's whole process call: the record's process function, called by the
// host over a streaming input.
void BM_ProcessCall(benchmark::State &state) {
  static const semhost::Plugin plugin(NextToThisProgram("Corvane.sem"));
  semhost::HostConfig s;
  s.block_size = static_cast<int>(state.range(0));
  semhost::AudioInstance a(plugin, s);
  a.ScheduleState(0, PIN_STREAMING, 0);
  a.Open();
  const auto in = Pitches(s.block_size);
  std::copy(in.begin(), in.end(), a.Buffer(0));
  for (auto _ : state) a.RunBlock(s.block_size);
  Items(state);
}

}  // namespace

// Each benchmark warms up first: the vector units and the clock settle (the
// first AVX-512 code after a pause runs slowly while they do).
#define SIZES ->Arg(64)->Arg(1024)->Arg(4096)->MinWarmUpTime(0.05)
BENCHMARK_CAPTURE(BM_Fast, best, corvane::BestIsa()) SIZES;
BENCHMARK_CAPTURE(BM_Fast, sse2, corvane::Isa::Sse2) SIZES;
BENCHMARK_CAPTURE(BM_Fast, avx2, corvane::Isa::Avx2) SIZES;
BENCHMARK_CAPTURE(BM_Fast, avx512, corvane::Isa::Avx512) SIZES;
BENCHMARK_CAPTURE(BM_FastInPlace, sse2, corvane::Isa::Sse2) SIZES;
BENCHMARK_CAPTURE(BM_FastInPlace, avx2, corvane::Isa::Avx2) SIZES;
BENCHMARK_CAPTURE(BM_FastInPlace, avx512, corvane::Isa::Avx512) SIZES;
BENCHMARK(BM_Reference) SIZES;
BENCHMARK_CAPTURE(BM_MultiplyFloor, baseline, MultiplyBaseline) SIZES;
BENCHMARK_CAPTURE(BM_MultiplyFloor, widest, MultiplyWidest) SIZES;
BENCHMARK(BM_ProcessCall) SIZES;

BENCHMARK_MAIN();
