// Audio files through libsndfile, where the build has it: every format it
// reads, normalised as it does (full scale is 1.0, one host unit, 10 V; float
// files as they are); WAV written in float or integer samples that clip.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/host_error.h"
#include "host/core/native_path.h"
#include "host/core/signal_format.h"

#if SEMHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace semhost {

namespace {

// Being noreturn lets functions that return a value end in this call when the build lacks
// libsndfile.
[[noreturn]] void Unsupported(const char *verb, const std::string &path) {
  throw HostError(std::string("cannot ") + verb + " '" + path + "': this build of semhost has no WAV support; use CSV");
}

void CheckWavRate(const std::string &path, float rate, size_t columns, SampleFormat format) {
  // The header holds whole hertz, and the bytes a second in 32 bits.
  const int bytes = format == SampleFormat::Pcm16 ? 2 : format == SampleFormat::Pcm24 ? 3 : 4;
  // The highest rate whose bytes a second still fit in 32 bits. Two channels of Pcm16 take 4 bytes
  // a frame, which gives 1073741823 Hz. No columns count as one, so the division is never by zero.
  const double most = std::floor(4294967295.0 / (bytes * static_cast<double>(std::max<size_t>(columns, 1))));
  // Written as a test for what is accepted: a NaN rate fails every comparison and goes on to the
  // error.
  if (rate >= 1 && rate <= most && rate == std::floor(rate)) return;
  char text[200];
  std::snprintf(text, sizeof text,
                "cannot write '%s' at %.10g Hz: a WAV of %zu channel%s holds a whole number of hertz from 1 to "
                "%.10g (-r sets the rate)",
                path.c_str(), static_cast<double>(rate), columns, columns == 1 ? "" : "s", most);
  throw HostError(text);
}

#if SEMHOST_HAVE_SNDFILE
// libsndfile's own open takes ANSI names on Windows: the wide one there.
SNDFILE *OpenSoundFile(const std::string &path, int mode, SF_INFO &info) {
#if defined(_WIN32)
  return sf_wchar_open(WindowsPath(path).c_str(), mode, &info);
#else
  return sf_open(path.c_str(), mode, &info);
#endif
}

// Reads one channel of a sound file, chosen by a number that starts at 1. The constructor fills in
// the rate, channel count and length from the file's header; each Read then goes on from where the
// last one stopped.
class AudioSource : public SignalSource {
 public:
  AudioSource(const std::string &path, int channel) : m_path(path), m_channel(channel) {
    SF_INFO info{};
    m_file = OpenSoundFile(path, SFM_READ, info);
    // There is no handle to ask after a failed open; with a null one sf_strerror describes that
    // last failure.
    if (!m_file) throw HostError("cannot read '" + path + "': " + sf_strerror(nullptr));
    sample_rate = static_cast<float>(info.samplerate);
    channels = info.channels;
    length = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    if (channel < 1 || channel > channels) {
      // The destructor does not run when a constructor throws, so the file is closed by hand here.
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
    // libsndfile hands out whole interleaved frames, so all channels are read into a buffer kept
    // between calls and one is picked out. For channel 2 of a stereo file, frame 3 is at 3 * 2 + 1
    // = 7.
    m_frames.resize(max * static_cast<size_t>(channels));
    const size_t got = Checked(sf_readf_float(m_file, m_frames.data(), static_cast<sf_count_t>(max)));
    for (size_t i = 0; i < got; ++i) out[i] = m_frames[i * channels + (m_channel - 1)];
    return got;
  }

 private:
  // Tells a failed read from a short one: fewer frames than asked, or 0, without an error is the
  // end of the file and is returned as it is.
  size_t Checked(sf_count_t got) {
    if (got < 0 || sf_error(m_file)) throw HostError("cannot read '" + m_path + "': " + sf_strerror(m_file));
    return static_cast<size_t>(got);
  }
  std::string m_path;
  int m_channel;
  SNDFILE *m_file = nullptr;
  std::vector<float> m_frames;
};

// Writes columns of samples as the channels of one WAV file. Write gathers them interleaved, Flush
// hands them to libsndfile, and Close writes the rest and reports whether it all worked. A failed
// write is thus not reported until Close.
class WavSink : public SignalSink {
 public:
  WavSink(const std::string &path, size_t columns, float rate, SampleFormat format)
      : m_path(path), m_columns(columns), m_clipped(format == SampleFormat::Float32 ? 0 : columns) {
    // Before the file is opened, since opening for writing would already create it or empty an
    // existing one.
    CheckWavRate(path, rate, columns, format);
    SF_INFO info{};
    // Exact, as the check above let only whole rates through. The highest limit it allows,
    // 2147483647 for one channel of Pcm16, still fits an int.
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(columns);
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                                   : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                                   : SF_FORMAT_FLOAT);
    m_file = OpenSoundFile(path, SFM_WRITE, info);
    if (!m_file) throw HostError("cannot write '" + path + "': " + sf_strerror(nullptr));
    sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // integer formats clip, never wrap
  }
  // Closes the file only if Close has not: samples still gathered are not written here, and no
  // error is reported.
  ~WavSink() override {
    if (m_file) sf_close(m_file);
  }
  // `columns` must hold at least m_columns pointers, each to `n` samples.
  void Write(const std::vector<const float *> &columns, size_t n) override {
    // Gathered into large writes: a block at a time, small blocks would cost
    // a system call each.
    const size_t start = m_frames.size();
    m_frames.resize(start + n * m_columns);
    for (size_t c = 0; c < m_columns; ++c) {
      const float *column = columns[c];
      // Each column fills every m_columns-th place from its own offset: with two columns and an
      // empty buffer, sample 2 of column 1 lands at 1 + 2 * 2 = 5.
      float *frame = m_frames.data() + start + c;
      for (size_t i = 0; i < n; ++i) frame[i * m_columns] = column[i];
      if (m_clipped.empty()) continue;
      // Counted here, where the file is written: libsndfile clips silently.
      Clipping &clip = m_clipped[c];
      for (size_t i = 0; i < n; ++i) {
        const double magnitude = std::fabs(static_cast<double>(column[i]));
        // Exactly 1.0 or -1.0 is not counted as clipped. The test is false for NaN, which
        // therefore goes on to be counted.
        if (magnitude <= 1.0) continue;
        ++clip.samples;
        if (magnitude > clip.peak) clip.peak = magnitude;  // NaN counts, but has no size
      }
    }
    // Counts samples, not frames: two columns in blocks of 256 add 512 a time, so every 128th
    // block writes.
    if (m_frames.size() >= kWriteSamples) Flush();
  }
  void Close() override {
    Flush();
    // The reason is fetched while the handle still exists; sf_close frees it whatever it returns.
    const std::string reason = m_ok ? "" : sf_strerror(m_file);
    const int closed = sf_close(m_file);
    // Keeps the destructor from closing the file a second time, also when the throw below is
    // taken.
    m_file = nullptr;
    if (!m_ok || closed != 0)
      throw HostError("cannot write '" + m_path + "': " + (m_ok ? sf_error_number(closed) : reason));
  }
  std::vector<Clipping> Clipped() const override { return m_clipped; }

 private:
  static constexpr size_t kWriteSamples = 1 << 16;
  void Flush() {
    const sf_count_t frames = static_cast<sf_count_t>(m_frames.size() / std::max<size_t>(m_columns, 1));
    // After one failed or short write m_ok stays false and nothing more is written. The buffer is
    // cleared all the same, so it does not grow while the caller goes on.
    if (frames > 0) m_ok = m_ok && sf_writef_float(m_file, m_frames.data(), frames) == frames;
    m_frames.clear();
  }
  std::string m_path;
  size_t m_columns;
  SNDFILE *m_file = nullptr;
  std::vector<float> m_frames;      // interleaved, not yet written
  std::vector<Clipping> m_clipped;  // by column; none for float
  bool m_ok = true;
};
#endif

// Holds no state, so one shared object serves every file; what belongs to a file lives in the
// source or sink it makes.
class AudioFormat : public SignalFormat {
 public:
  std::unique_ptr<SignalSource> Open(const std::string &path, const SignalChoice &choice) const override {
#if SEMHOST_HAVE_SNDFILE
    return std::make_unique<AudioSource>(path, choice.channel);
#else
    (void)choice;
    Unsupported("read", path);
#endif
  }
  void CheckName(const std::string &path) const override {
    // The name is checked before the build's support, so a wrong ending gets the same message in
    // every build.
    if (!NameEndsWith(path, ".wav"))
      throw HostError("cannot write '" + path + "': name it .wav or .csv (or - for CSV on standard output)");
    if (!WavSupported()) Unsupported("write", path);
  }
  void CheckRate(const std::string &path, float rate, size_t columns, SampleFormat format) const override {
    CheckWavRate(path, rate, columns, format);
  }
  std::unique_ptr<SignalSink> Create(const std::string &path, const std::vector<std::string> &names, float sample_rate,
                                     SampleFormat format) const override {
    CheckName(path);
#if SEMHOST_HAVE_SNDFILE
    // A WAV gets no column names from here: only their number is used, as the channel count.
    return std::make_unique<WavSink>(path, names.size(), sample_rate, format);
#else
    (void)names, (void)sample_rate, (void)format;
    Unsupported("write", path);
#endif
  }
  bool IsTable() const override { return false; }
};

}  // namespace

bool WavSupported() {
#if SEMHOST_HAVE_SNDFILE
  return true;
#else
  return false;
#endif
}

// Returns the names joined by ", ", or an empty string in a build without libsndfile.
std::string AudioFormatsRead() {
  std::string listed;
#if SEMHOST_HAVE_SNDFILE
  // The formats users ask about, as the help names them; the library says
  // which it was built with (codecs may be left out, as in the Windows build).
  static const struct {
    int format;
    const char *name;
  } kNamed[] = {{SF_FORMAT_WAV, "WAV"},   {SF_FORMAT_AIFF, "AIFF"}, {SF_FORMAT_CAF, "CAF"},
                {SF_FORMAT_FLAC, "FLAC"}, {SF_FORMAT_OGG, "Ogg"},   {SF_FORMAT_MPEG, "MP3"}};
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  // The outer loop runs over the names, so the list keeps their order whatever order the library
  // uses, and the break lists each at most once.
  for (const auto &named : kNamed)
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      // The field works both ways: the index goes in, and the call replaces it with that format's
      // code.
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 || info.format != named.format) continue;
      listed += std::string(listed.empty() ? "" : ", ") + named.name;
      break;
    }
#endif
  return listed;
}

const SignalFormat &AudioSignalFormat() {
  // Made at the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const AudioFormat format;
  return format;
}

}  // namespace semhost
