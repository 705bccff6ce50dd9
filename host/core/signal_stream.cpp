#include "host/core/signal_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/core/host_error.h"

#if SEMHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace semhost {

namespace {

class MemorySource : public SignalSource {
 public:
  MemorySource(std::vector<float> samples, float rate) : m_samples(std::move(samples)) {
    sample_rate = rate;
    length = m_samples.size();
  }
  size_t Read(float *out, size_t max) override {
    const size_t n = std::min(max, m_samples.size() - m_pos);
    std::copy(m_samples.begin() + static_cast<long>(m_pos), m_samples.begin() + static_cast<long>(m_pos + n), out);
    m_pos += n;
    return n;
  }

 private:
  std::vector<float> m_samples;
  size_t m_pos = 0;
};

class CsvSink : public SignalSink {
 public:
  CsvSink(const std::string &path, const std::vector<std::string> &names, float rate) : m_path(path), m_rate(rate) {
    m_file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");  // LF line ends on every platform
    if (!m_file) throw HostError("cannot write '" + path + "': " + std::strerror(errno));
    std::fprintf(m_file, "time");
    for (const auto &n : names) std::fprintf(m_file, ",%s", n.c_str());
    std::fprintf(m_file, "\n");
  }
  ~CsvSink() override {
    if (m_file && m_file != stdout) std::fclose(m_file);
  }
  void Write(const std::vector<const float *> &columns, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++m_row) {
      std::fprintf(m_file, "%.9g", static_cast<double>(m_row) / m_rate);
      for (const float *c : columns) std::fprintf(m_file, ",%.9g", static_cast<double>(c[i]));
      std::fprintf(m_file, "\n");
    }
  }
  void Close() override {
    const bool failed = std::ferror(m_file) != 0;
    const bool closed = m_file == stdout ? std::fflush(m_file) == 0 : std::fclose(m_file) == 0;
    m_file = nullptr;
    if (failed || !closed) throw HostError("cannot write '" + m_path + "': " + std::strerror(errno));
  }

 private:
  std::string m_path;
  double m_rate;
  std::FILE *m_file = nullptr;
  uint64_t m_row = 0;
};

#if SEMHOST_HAVE_SNDFILE
class AudioSource : public SignalSource {
 public:
  AudioSource(const std::string &path, int channel) : m_path(path), m_channel(channel) {
    SF_INFO info{};
    m_file = sf_open(path.c_str(), SFM_READ, &info);
    if (!m_file) throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
    sample_rate = static_cast<float>(info.samplerate);
    channels = info.channels;
    length = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    if (channel < 1 || channel > channels) {
      sf_close(m_file);
      m_file = nullptr;
      throw HostError("'" + path + "' has " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                      "; there is no channel " + std::to_string(channel));
    }
  }
  ~AudioSource() override {
    if (m_file) sf_close(m_file);
  }
  size_t Read(float *out, size_t max) override {
    // libsndfile's normalisation: integer formats to full scale 1.0, float as stored.
    if (channels == 1) return Checked(sf_readf_float(m_file, out, static_cast<sf_count_t>(max)));
    m_frames.resize(max * static_cast<size_t>(channels));
    const size_t got = Checked(sf_readf_float(m_file, m_frames.data(), static_cast<sf_count_t>(max)));
    for (size_t i = 0; i < got; ++i) out[i] = m_frames[i * channels + (m_channel - 1)];
    return got;
  }

 private:
  size_t Checked(sf_count_t got) {
    if (got < 0 || sf_error(m_file)) throw HostError("cannot read '" + m_path + "': " + sf_strerror(m_file));
    return static_cast<size_t>(got);
  }
  std::string m_path;
  int m_channel;
  SNDFILE *m_file = nullptr;
  std::vector<float> m_frames;
};

class WavSink : public SignalSink {
 public:
  WavSink(const std::string &path, size_t columns, float rate, SampleFormat format) : m_path(path), m_columns(columns) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(columns);
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                                   : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                                   : SF_FORMAT_FLOAT);
    m_file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!m_file) throw HostError("cannot write '" + path + "': " + sf_strerror(nullptr));
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // integer formats clip, never wrap
  }
  ~WavSink() override {
    if (m_file) sf_close(m_file);
  }
  void Write(const std::vector<const float *> &columns, size_t n) override {
    m_frames.resize(n * m_columns);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < m_columns; ++c) m_frames[i * m_columns + c] = columns[c][i];
    m_ok = m_ok && sf_writef_float(m_file, m_frames.data(), static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
  }
  void Close() override {
    const std::string reason = m_ok ? "" : sf_strerror(m_file);
    const int closed = sf_close(m_file);
    m_file = nullptr;
    if (!m_ok || closed != 0) throw HostError("cannot write '" + m_path + "': " + (m_ok ? sf_error_number(closed) : reason));
  }

 private:
  std::string m_path;
  size_t m_columns;
  SNDFILE *m_file = nullptr;
  std::vector<float> m_frames;
  bool m_ok = true;
};
#endif

}  // namespace

std::unique_ptr<SignalSource> SignalFromSamples(std::vector<float> samples, float sample_rate) {
  return std::make_unique<MemorySource>(std::move(samples), sample_rate);
}

std::unique_ptr<SignalSource> OpenSignal(const std::string &path, const SignalChoice &choice) {
  if (!IsCsvName(path)) {
#if SEMHOST_HAVE_SNDFILE
    return std::make_unique<AudioSource>(path, choice.channel);
#else
    throw HostError("cannot read '" + path + "': this build of semhost has no WAV support; use CSV");
#endif
  }
  Signal s = ReadSignal(path, choice);  // a table: read whole
  auto source = SignalFromSamples(std::move(s.samples), s.sample_rate);
  source->channels = s.channels;
  return source;
}

std::unique_ptr<SignalSink> CreateSignalSink(const std::string &path, const std::vector<std::string> &names,
                                             float sample_rate, SampleFormat format) {
  CheckSignalOutputName(path);
  if (IsCsvName(path)) return std::make_unique<CsvSink>(path, names, sample_rate);
#if SEMHOST_HAVE_SNDFILE
  return std::make_unique<WavSink>(path, names.size(), sample_rate, format);
#else
  (void)format;
  throw HostError("cannot write '" + path + "': this build of semhost has no WAV support; use CSV");
#endif
}

}  // namespace semhost
