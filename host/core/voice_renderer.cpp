/*
 * Turns MIDI messages, or a signal read as a frequency, into mono audio and streams it to a WAV
 * sink. MIDI changes voice and channel state between renders; rendering then sums the voices
 * sample by sample and drops those that have ended. The writers own a renderer, a sink and one
 * reusable block, so memory does not grow with the length. The MIDI writer renders up to a
 * message's clock before applying it, which is what places the message on its sample. Close has to
 * be called to complete a file. The functions at the end refuse unusable options with a HostError.
 */
#include "host/core/voice_renderer.h"

#include <algorithm>
#include <cmath>

#include "host/core/host_error.h"
#include "host/core/host_scale.h"
#include "host/core/near_names.h"
#include "host/core/number.h"
#include "host/core/output_file.h"
#include "host/core/signal_format.h"

namespace semhost {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr size_t kChunk = 1024;  // samples mixed at a time
// One held voice for each of 16 channels and 128 notes. This is only a reserve: falling voices
// come on top, and the vector may grow past it.
constexpr size_t kMostVoices = 16 * 128;

}  // namespace

// Times become sample counts, rounded up: 0.005 s at 44100 Hz is 220.5 samples, so the attack ends
// at 221. The steps are the factors by which the decay and release shrink each sample, which
// spares an exp call per voice and sample. m_cut_end copies m_attack_end, so it must stay declared
// after it.
VoiceRenderer::VoiceRenderer(double sample_rate, const VoiceDesign &design)
    : m_design(design),
      m_rate(sample_rate),
      m_attack_end(static_cast<uint64_t>(std::ceil(design.attack_s * sample_rate))),
      m_release_end(static_cast<uint64_t>(std::ceil(design.silent_after_releases * design.release_s * sample_rate))),
      m_cut_end(m_attack_end),
      m_decay_step(std::exp(-1.0 / (design.decay_s * sample_rate))),
      m_release_step(std::exp(-1.0 / (design.release_s * sample_rate))) {
  m_voices.reserve(kMostVoices);
  m_vibrato.resize(kChunk);
}

// The old voice is cut before the new one is added; the other way round, the loop would cut the
// new voice too. The old one stays in the list and fades while the new one rises.
void VoiceRenderer::Start(int channel, int note, int velocity) {
  for (Active &v : m_voices)
    if (v.channel == channel && v.note == note && v.fall == Fall::None) Fade(v, Fall::Cut);
  m_voices.push_back(Active{channel, note, m_design.level * VelocityGain(velocity)});
}

// The envelope at the voice's next sample.
double VoiceRenderer::LevelNow(const Active &v) const {
  switch (v.fall) {
    case Fall::Release:
      return v.fall_level;
    case Fall::Cut:
      // A straight line: a voice cut at 0.6 with a 240-sample fade is at 0.3 after 120 samples.
      return v.fall_age < m_cut_end ? v.fall_level * (1.0 - v.fall_age / (m_design.attack_s * m_rate)) : 0.0;
    case Fall::None:
      break;
  }
  // Worked out from the age alone, so a fall can begin at any sample. With a 240-sample attack,
  // age 120 gives 0.5. An attack of zero length never gets to this division.
  if (v.age < m_attack_end) return v.age / (m_design.attack_s * m_rate);
  return m_design.sustain +
         (1.0 - m_design.sustain) * std::exp(-(v.age / m_rate - m_design.attack_s) / m_design.decay_s);
}

// From the envelope's value at the next sample (what cancelling the page's
// gain schedule there leaves) towards 0.
void VoiceRenderer::Fade(Active &v, Fall fall) const {
  // The level must be read before `fall` changes, since LevelNow picks its formula by it. A
  // releasing voice that is then cut thus goes on from its current level without a jump.
  v.fall_level = LevelNow(v);
  v.fall = fall;
  v.fall_age = 0;
}

// A held voice does not end by itself, whatever its level; it needs a release or a cut.
bool VoiceRenderer::Ended(const Active &v) const {
  return (v.fall == Fall::Release && v.fall_age >= m_release_end) || (v.fall == Fall::Cut && v.fall_age >= m_cut_end);
}

void VoiceRenderer::Midi(int32_t message) {
  const int status = message & 0xFF, channel = status & 0x0F;
  const int d1 = (message >> 8) & 0x7F, d2 = (message >> 16) & 0x7F;
  // A negative note stands for every note of the channel. With only_held, voices already falling
  // are left alone, so a second note-off does not restart a release.
  const auto fade_on_channel = [&](Fall fall, bool only_held, int note) {
    for (Active &v : m_voices)
      if (v.channel == channel && (note < 0 || v.note == note) && (!only_held || v.fall == Fall::None)) Fade(v, fall);
  };
  switch (status & 0xF0) {
    case 0x90:
      if (d2 > 0) {
        Start(channel, d1, d2);
        break;
      }
      [[fallthrough]];  // velocity 0: a note-off
    case 0x80:
      fade_on_channel(Fall::Release, true, d1);
      break;
    case 0xB0:
      if (d1 == 1) m_channels[channel].mod = d2;
      if (d1 == 123) fade_on_channel(Fall::Release, true, -1);
      if (d1 == 120) fade_on_channel(Fall::Cut, false, -1);
      break;
    case 0xE0: {
      // Two 7-bit halves, the low one first: 0 and 64 make 8192, the centre. The two divisors let
      // 0 give exactly -1 and 16383 exactly 1.
      const int value = d1 | d2 << 7;
      m_channels[channel].bend = (value - 8192) / (value >= 8192 ? 8191.0 : 8192.0);
      break;
    }
    default:
      break;
  }
}

void VoiceRenderer::ReleaseAll() {
  for (Active &v : m_voices)
    if (v.fall == Fall::None) Fade(v, Fall::Release);
}

// The envelope at the voice's next sample, then a sample on (the decay and
// the release by their steps).
double VoiceRenderer::Envelope(Active &v) {
  if (v.fall != Fall::None) {
    // Read before the step, so the first sample of a release still has the level at which the fall
    // began.
    const double now = LevelNow(v);
    if (v.fall == Fall::Release) v.fall_level *= m_release_step;
    ++v.fall_age;
    return now;
  }
  double now;
  if (v.age < m_attack_end) {
    now = LevelNow(v);
  } else {
    // Seeded once from the exact curve, then only multiplied. An attack of 220.5 samples leaves
    // sample 221 half a sample into the decay, so it starts just below 1 and not at 1.
    if (v.age == m_attack_end) v.decay = LevelNow(v) - m_design.sustain;
    now = m_design.sustain + v.decay;
    v.decay *= m_decay_step;
  }
  ++v.age;
  return now;
}

// Adds to `out` and does not overwrite it, so Render has to clear the buffer first. A voice that
// ends midway returns and leaves the rest to the others.
void VoiceRenderer::RenderVoice(Active &v, const double *vibrato, float *out, size_t n) {
  const Channel &ch = m_channels[v.channel];
  // Note 69 is 440 Hz and each 12 notes double it: note 81 is 880 Hz.
  const double base = 440.0 * std::exp2((v.note - 69) / 12.0) / m_rate;  // cycles a sample, undetuned
  const double bend_cents = ch.bend * m_design.bend_semitones * 100.0;
  const double depth = m_design.vibrato_cents * ch.mod / 127.0;
  const double steady = base * std::exp2(bend_cents / 1200.0);
  const auto &h = m_design.harmonics;
  for (size_t i = 0; i < n; ++i) {
    if (Ended(v)) return;
    const double env = Envelope(v) * v.gain;
    // Without vibrato the pitch is fixed for the block, so exp2 is not called per sample, and the
    // vibrato table, which may be stale then, is not read.
    const double step = depth == 0.0 ? steady : base * std::exp2((bend_cents + depth * vibrato[i]) / 1200.0);
    // Harmonic k + 1 from k and k - 1: sin((k+1)x) = 2 cos(x) sin(kx) - sin((k-1)x).
    // Those at or above half the rate are left out, as a WebAudio periodic
    // wave leaves them out: they would fold back as other notes.
    const double x = kTwoPi * v.phase, c = std::cos(x);
    double before = 0.0, now = std::sin(x), sum = 0.0;
    // At 44100 Hz an 8000 Hz note has a step of about 0.181: harmonics 1 and 2 pass, the third at
    // 0.544 stops the loop.
    for (size_t k = 0; k < h.size() && (k + 1) * step < 0.5; ++k) {
      sum += h[k] * now;
      const double next = 2.0 * c * now - before;
      before = now;
      now = next;
    }
    out[i] += static_cast<float>(env * sum);
    v.phase += step;
    // Keeps the phase within one cycle, so precision does not fade on long notes.
    v.phase -= std::floor(v.phase);
  }
}

void VoiceRenderer::Render(float *out, size_t n) {
  std::fill(out, out + n, 0.0f);
  for (size_t done = 0; done < n;) {
    // No more than kChunk, the size of the vibrato table.
    const size_t count = std::min(kChunk, n - done);
    // One check serves the whole block, because the mod wheel moves only in Midi, between renders.
    const bool vibrato =
        std::any_of(m_voices.begin(), m_voices.end(), [&](const Active &v) { return m_channels[v.channel].mod > 0; });
    if (vibrato)
      for (size_t i = 0; i < count; ++i) {
        // Counted from the start of the rendering, so the vibrato runs on smoothly across blocks
        // and is shared by all channels.
        const double cycles = m_design.vibrato_hz * static_cast<double>(m_position + i) / m_rate;
        m_vibrato[i] = std::sin(kTwoPi * (cycles - std::floor(cycles)));
      }
    for (Active &v : m_voices) RenderVoice(v, m_vibrato.data(), out + done, count);
    // Erased only after the mixing loop, which walks the same vector. Sounding relies on this to
    // turn false.
    m_voices.erase(std::remove_if(m_voices.begin(), m_voices.end(), [&](const Active &v) { return Ended(v); }),
                   m_voices.end());
    m_position += count;
    done += count;
  }
}

MidiAudioWriter::MidiAudioWriter(const std::string &path, float sample_rate)
    : m_renderer(sample_rate),
      m_sink(AudioSignalFormat().Create(path, {"audio"}, sample_rate, SampleFormat::Float32)),
      m_block(kChunk) {}

MidiAudioWriter::~MidiAudioWriter() = default;

void MidiAudioWriter::RenderTo(uint64_t clock) {
  // A clock at or before the position renders nothing, and the subtraction below cannot wrap.
  while (m_renderer.Position() < clock) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_block.size(), clock - m_renderer.Position()));
    m_renderer.Render(m_block.data(), n);
    for (size_t i = 0; i < n; ++i) m_peak = std::max(m_peak, std::fabs(static_cast<double>(m_block[i])));
    const float *column = m_block.data();
    m_sink->Write({column}, n);
  }
}

void MidiAudioWriter::Message(uint64_t clock, int32_t message) {
  RenderTo(clock);
  m_renderer.Midi(message);
}

// Voices are released only after rendering to `end`, so they hold until there. The tail goes in
// whole blocks, so some silence may follow the last voice, but never beyond `most`.
void MidiAudioWriter::Close(uint64_t end) {
  RenderTo(end);
  m_renderer.ReleaseAll();
  // Every voice has ended within a release's length; the file ends on the
  // block where the last one did.
  const uint64_t most = m_renderer.Position() + m_renderer.ReleaseSamples();
  while (m_renderer.Sounding() && m_renderer.Position() < most)
    RenderTo(std::min<uint64_t>(m_renderer.Position() + m_block.size(), most));
  m_sink->Close();
}

double ToneLevel() { return Voice().level; }

void ToneRenderer::Render(const float *frequency, float *out, size_t n) {
  const double level = ToneLevel(), nyquist = m_rate / 2.0;
  for (size_t i = 0; i < n; ++i) {
    const double hertz = FromHostScale(frequency[i]);
    if (!(hertz > 0.0 && hertz < nyquist)) {  // NaN too
      out[i] = 0.0f;
      continue;
    }
    out[i] = static_cast<float>(level * std::sin(kTwoPi * m_phase));
    // The phase stands still during silence, so the sine resumes from where it stopped.
    m_phase += hertz / m_rate;
    m_phase -= std::floor(m_phase);
  }
}

ToneWriter::ToneWriter(const std::string &path, float sample_rate)
    : m_tone(sample_rate),
      m_sink(AudioSignalFormat().Create(path, {"tone"}, sample_rate, SampleFormat::Float32)),
      m_block(kChunk) {}

ToneWriter::~ToneWriter() = default;

void ToneWriter::Write(const float *frequency, size_t n) {
  for (size_t done = 0; done < n;) {
    const size_t count = std::min(m_block.size(), n - done);
    m_tone.Render(frequency + done, m_block.data(), count);
    const float *column = m_block.data();
    m_sink->Write({column}, count);
    done += count;
  }
}

void ToneWriter::Close() { m_sink->Close(); }

// A name wins over a number: with outputs "2" and "pitch", the choice "2" takes the first, while
// "1" matches no name and is read as a number, also giving the first.
size_t ChooseToneOutput(const std::vector<std::string> &outputs, const std::string &choice, const std::string &plugin) {
  std::string listed;
  for (size_t k = 0; k < outputs.size(); ++k) listed += (k ? ", " : "") + Quoted(outputs[k]);
  if (outputs.empty()) throw HostError("cannot render --tone: '" + plugin + "' has no sample output to hear");
  if (choice.empty()) {
    if (outputs.size() == 1) return 0;
    throw HostError("'" + plugin + "' has " + std::to_string(outputs.size()) + " sample outputs (" + listed +
                    "); --tone-output names the one to hear");
  }
  for (size_t k = 0; k < outputs.size(); ++k)
    if (outputs[k] == choice) return k;
  int64_t number = 0;
  // The lower bound keeps 0 out, which would wrap to a huge index when one is subtracted.
  if (ParseInteger(choice, number) == NumberFit::Fits && number >= 1 && static_cast<uint64_t>(number) <= outputs.size())
    return static_cast<size_t>(number - 1);
  throw HostError("'" + plugin + "' has no sample output " + Quoted(choice) +
                  DidYouMean(NearNames(outputs, choice), true) + " (it has: " + listed +
                  "); --tone-output takes a name or number");
}

// One pin has to meet all three conditions; a MIDI input does not count.
void CheckMidiOutToHear(const std::vector<PinDescription> &pins, const std::string &plugin) {
  for (const PinDescription &p : pins)
    if (p.audio_number >= 0 && p.data_type == DT_MIDI_STREAM && p.direction == DR_OUT) return;
  throw HostError("cannot render --audio: '" + plugin + "' has no MIDI output to hear");
}

void CheckSoundOutputName(const std::string &path, const char *what) {
  // Tested ahead of the suffix, which "-" would fail as well, to give the clearer message.
  if (path == "-") throw HostError(std::string("cannot write ") + what + " to standard output (-): name a .wav file");
  if (!NameEndsWith(path, ".wav"))
    throw HostError("cannot write '" + path + "': " + what + " writes a WAV file; name it .wav");
  if (!WavSupported()) throw HostError("cannot write '" + path + "': this build of semhost has no WAV support");
}

}  // namespace semhost
