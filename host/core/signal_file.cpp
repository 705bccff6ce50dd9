/*
 * Gathers a stream's samples into one vector, sized first from the length the source reports.
 */
#include "host/core/signal_file.h"

#include <memory>

namespace semhost {

Signal ReadSignal(const std::string &path, const SignalChoice &choice) {
  const std::unique_ptr<SignalSource> source = OpenSignal(path, choice);
  Signal s;
  s.sample_rate = source->sample_rate;
  s.channels = source->channels;
  s.samples.resize(static_cast<size_t>(source->length));
  size_t n = 0;
  for (size_t got; (got = source->Read(s.samples.data() + n, s.samples.size() - n)) > 0;) {
    n += got;
    // With no room left, the next Read would ask for zero samples and end the loop early.
    if (n == s.samples.size()) s.samples.resize(n + 4096);
  }
  s.samples.resize(n);
  return s;
}

}  // namespace semhost
