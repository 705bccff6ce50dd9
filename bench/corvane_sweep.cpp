// corvane_sweep: runs a range of 32-bit float inputs (all 2^32 by default)
// through every conversion kernel this CPU has and through the reference,
// and reports the mismatches, per kernel. Exit status 1 when any is found.
// --in-place gives each kernel one buffer as its input and its output.
//
//   corvane_sweep [--from HEX] [--to HEX] [--a4 VOLTS]... [--threads N] [--in-place]
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "voltstohertz/VoltsToHertzModule.h"
#include "voltstohertz/convert.h"

namespace {

using corvane::Isa;

// Compares bit patterns, so +0 and -0 count as different, while two NaNs match whatever their
// payload bits.
bool Same(float a, float b) { return std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b)); }

void Usage() {
  std::fprintf(stderr,
               "usage: corvane_sweep [--from HEX] [--to HEX] [--a4 VOLTS]... [--threads N] [--in-place]\n"
               "  Compares every float input whose bit pattern lies in [from, to] (default:\n"
               "  all 2^32) between each kernel and the reference, for each A4 voltage\n"
               "  (default 5.0). Prints the mismatches and exits 1 if there are any.\n"
               "  --in-place: each kernel converts in its input buffer (out == in).\n");
}

}  // namespace

int main(int argc, char **argv) {
  // Both bounds are inclusive and held in 64 bits, so the chunk loop can step past 0xFFFFFFFF
  // without wrapping back to 0.
  uint64_t from = 0, to = 0xFFFFFFFFull;
  std::vector<float> a4s;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool in_place = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--help" || a == "-h") return Usage(), 0;
    if (a == "--in-place") {
      in_place = true;
      // The loop steps by two, an option and its value; this flag has no value, so stepping back
      // one lands the next round on the following argument.
      --i;
      continue;
    }
    if (!next) return Usage(), 2;
    if (a == "--from")
      from = std::strtoull(next, nullptr, 16);
    else if (a == "--to")
      to = std::strtoull(next, nullptr, 16);
    else if (a == "--a4")
      a4s.push_back(std::strtof(next, nullptr));
    else if (a == "--threads")
      threads = std::max(1, std::atoi(next));
    else
      return Usage(), 2;
  }
  if (a4s.empty()) a4s.push_back(5.0f);
  if (to > 0xFFFFFFFFull || from > to) return Usage(), 2;

  std::vector<Isa> isas;
  for (Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512})
    if (corvane::IsaAvailable(isa)) isas.push_back(isa);

  uint64_t total_bad = 0;
  // Both ends count, so the default range gives 2^32, one more than 32 bits hold.
  const uint64_t span = to - from + 1;
  for (float a4 : a4s) {
    const float factor = VoltsToHertzModule::HertzFactor(a4);
    std::atomic<uint64_t> done{0}, bad{0}, finite{0};
    std::vector<std::atomic<uint64_t>> bad_by_kernel(isas.size());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        constexpr uint64_t kChunk = 1 << 16;
        std::vector<float> in(kChunk), ref(kChunk), fast(kChunk);
        // Threads take chunks in turn without sharing a work queue: with 4 threads, thread 1 takes
        // chunks 1, 5, 9 and so on, and no two get the same input.
        for (uint64_t start = from + t * kChunk; start <= to; start += threads * kChunk) {
          const uint64_t n = std::min<uint64_t>(kChunk, to - start + 1);
          for (uint64_t k = 0; k < n; ++k) {
            const uint32_t b = static_cast<uint32_t>(start + k);
            std::memcpy(&in[k], &b, 4);
          }
          corvane::ConvertReference(in.data(), ref.data(), static_cast<int32_t>(n), factor);
          // Counted locally and added once per chunk, which keeps the threads from contending for
          // the shared atomic on every sample.
          uint64_t fin = 0;
          for (uint64_t k = 0; k < n; ++k) fin += std::isfinite(ref[k]);
          finite += fin;
          for (size_t which = 0; which < isas.size(); ++which) {
            const Isa isa = isas[which];
            const float *source = in.data();
            // copy_n returns the end of what it wrote, so taking n off gives fast.data(): source
            // and output become one buffer. `in` stays intact for the next kernel and for the
            // mismatch report.
            if (in_place) source = std::copy_n(in.data(), n, fast.data()) - n;
            corvane::ConvertWith(isa, source, fast.data(), static_cast<int32_t>(n), factor);
            for (uint64_t k = 0; k < n; ++k) {
              if (Same(fast[k], ref[k])) continue;
              ++bad_by_kernel[which];
              // The old value of bad is tested, so the first 20 mismatches for this A4 voltage are
              // printed, over all kernels and threads together; later ones are only counted.
              if (bad++ < 20)
                std::printf("mismatch %s a4 %g: input %a (0x%08" PRIx32 ") gives %a, reference %a\n",
                            corvane::IsaName(isa), a4, in[k], static_cast<uint32_t>(start + k), fast[k], ref[k]);
            }
          }
          // The sum covers every thread's progress, but only thread 0 prints it, so the progress
          // lines don't mix.
          const uint64_t d = done += n;
          if (t == 0) std::fprintf(stderr, "\r  a4 %g: %5.1f%%", a4, 100.0 * d / span);
        }
      });
    }
    // The workers hold references to this round's locals, so they must end before the totals are
    // read and the locals go away.
    for (auto &th : pool) th.join();
    std::fprintf(stderr, "\r");
    std::printf("a4 %g (factor %a)%s: %" PRIu64 " inputs 0x%08" PRIx64 "..0x%08" PRIx64 " (%" PRIu64
                " with finite output), mismatches:",
                a4, factor, in_place ? " in place" : "", span, from, to, finite.load());
    for (size_t which = 0; which < isas.size(); ++which)
      std::printf(" %s %" PRIu64, corvane::IsaName(isas[which]), bad_by_kernel[which].load());
    // An input that two kernels get wrong counts twice here.
    std::printf(", %" PRIu64 " in all\n", bad.load());
    total_bad += bad;
  }
  return total_bad ? 1 : 0;
}
