#include "convert.h"

#include <cmath>

namespace corvane {

void ConvertReference(const float *in, float *out, int32_t count, float factor) noexcept {
  const double f = factor;
  for (int32_t i = 0; i < count; ++i) {
    const float volts = in[i] * 10.0f;
    out[i] = static_cast<float>(f * std::exp2(static_cast<double>(volts)));
  }
}

}  // namespace corvane
