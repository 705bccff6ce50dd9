// Sound rendered on the command line: MIDI played through the voice
// (voice.h) as the panel's page plays it, and a sine that follows a sample
// output read as a frequency. Both stream: samples are made block by block
// and go to a sink as they come, so memory does not depend on the length.
//
// The voice, as the page builds it from WebAudio nodes: an oscillator whose
// wave is the design's harmonics (sine phase, not normalised), starting at
// phase 0 at its note-on; a gain of level x VelocityGain(velocity) shaped by
// a linear attack from 0 to 1 over attack_s, then an exponential approach to
// `sustain` with time constant decay_s (setTargetAtTime), and after the
// note-off an exponential fall from wherever it was with time constant
// release_s, the voice ending silent_after_releases of those later; a voice
// cut falls from wherever it was to 0 in a straight line over attack_s (no
// click). Its detune in cents is the channel's pitch bend (bend_semitones x
// 100 x (value - 8192) / 8192 below the middle, / 8191 above: both ends reach
// the range) plus the channel's vibrato oscillator (a sine at vibrato_hz from
// the start of the rendering) times vibrato_cents x its mod wheel / 127.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/pins.h"
#include "host/core/signal_stream.h"
#include "host/core/voice.h"

namespace semhost {

class VoiceRenderer {
 public:
  explicit VoiceRenderer(double sample_rate, const VoiceDesign &design = Voice());

  // A MIDI word as semhost carries it (status in the low byte, then the two
  // data bytes), taking effect at the next sample rendered. One voice per
  // channel and note: a note-on of a held note cuts the old voice and starts
  // a new one; a note-on of velocity 0 is a note-off. Controller 123 (all
  // notes off) releases every held voice of its channel, 120 (all sound off)
  // cuts every voice of it, releasing ones too; 1 is the mod wheel.
  void Midi(int32_t message);
  // Releases every voice, as a note-off would.
  void ReleaseAll();
  // The next `n` samples (mono), written over `out`. Exactly 0 where no
  // voice sounds.
  void Render(float *out, size_t n);
  // Whether any voice still sounds (held or releasing).
  bool Sounding() const { return !m_voices.empty(); }
  // Samples rendered so far.
  uint64_t Position() const { return m_position; }
  // The longest a released voice takes to end, in samples.
  uint64_t ReleaseSamples() const { return m_release_end; }

 private:
  enum class Fall { None, Release, Cut };
  struct Active {  // a sounding voice
    int channel, note;
    double gain;              // level x VelocityGain(velocity)
    double phase = 0.0;       // cycles, 0 .. 1
    uint64_t age = 0;         // samples since the note-on
    double decay = 0.0;       // the envelope less sustain, once the attack is over
    Fall fall = Fall::None;   // held until released or cut
    uint64_t fall_age = 0;    // samples since the fall began
    double fall_level = 0.0;  // released: the envelope now; cut: where it fell from
  };
  struct Channel {
    double bend = 0.0;  // -1 .. 1 of bend_semitones
    int mod = 0;        // the mod wheel, 0 .. 127
  };
  void Start(int channel, int note, int velocity);
  double LevelNow(const Active &voice) const;
  void Fade(Active &voice, Fall fall) const;
  bool Ended(const Active &voice) const;
  void RenderVoice(Active &voice, const double *vibrato, float *out, size_t n);
  double Envelope(Active &voice);

  VoiceDesign m_design;
  double m_rate;
  uint64_t m_attack_end;   // the first sample after the attack
  uint64_t m_release_end;  // samples from a release to the voice's end
  uint64_t m_cut_end;      // samples from a cut to the voice's end
  double m_decay_step, m_release_step;
  Channel m_channels[16];
  std::vector<Active> m_voices;   // held ones (at most 16 x 128) and falling ones
  std::vector<double> m_vibrato;  // a block's vibrato oscillator
  uint64_t m_position = 0;
};

// MIDI at sample clocks into a mono WAV through the voice: each message
// renders the samples before it, then takes effect. Clocks must not go
// back (one that does takes effect at once).
class MidiAudioWriter {
 public:
  MidiAudioWriter(const std::string &path, float sample_rate);
  ~MidiAudioWriter();
  void Message(uint64_t clock, int32_t message);
  // Renders to `end`, then releases what still sounds and renders until
  // every voice has ended; completes the file (HostError when it could not
  // be written).
  void Close(uint64_t end);
  // Samples written, and the largest magnitude among them.
  uint64_t Samples() const { return m_renderer.Position(); }
  double Peak() const { return m_peak; }

 private:
  void RenderTo(uint64_t clock);
  VoiceRenderer m_renderer;
  std::unique_ptr<SignalSink> m_sink;
  std::vector<float> m_block;
  double m_peak = 0.0;
};

// The level of the tone `run --tone` renders: that of one voice at full
// velocity.
double ToneLevel();

// A sine whose frequency follows a signal in the host's scale (a sample of
// 44.0 is 440 Hz), its phase continuous across changes; silent where the
// frequency is not above 0 and below half the sample rate (zero, negative,
// not a number, or more than the file can hold).
class ToneRenderer {
 public:
  explicit ToneRenderer(double sample_rate) : m_rate(sample_rate) {}
  void Render(const float *frequency, float *out, size_t n);

 private:
  double m_rate;
  double m_phase = 0.0;  // cycles, 0 .. 1
};

// A tone into a mono WAV (32-bit float), block by block.
class ToneWriter {
 public:
  ToneWriter(const std::string &path, float sample_rate);
  ~ToneWriter();
  // The next `n` samples of the followed output.
  void Write(const float *frequency, size_t n);
  // Completes the file (HostError when it could not be written).
  void Close();

 private:
  ToneRenderer m_tone;
  std::unique_ptr<SignalSink> m_sink;
  std::vector<float> m_block;
};

// Which sample output a tone follows: `choice` is its name or its 1-based
// number among `outputs`, or empty for the only one. Throws HostError
// naming the outputs when none, several or none of that name are there.
size_t ChooseToneOutput(const std::vector<std::string> &outputs, const std::string &choice, const std::string &plugin);

// Throws HostError, before any work, when a module with `pins` sends no
// MIDI that --audio could render.
void CheckMidiOutToHear(const std::vector<PinDescription> &pins, const std::string &plugin);

// Throws HostError, before any work, when `path` cannot take rendered
// sound: a WAV file (or a device or pipe, written as WAV). `what` names the
// option for the message ("--audio").
void CheckSoundOutputName(const std::string &path, const char *what);

}  // namespace semhost
