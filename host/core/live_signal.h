// One audio half run live, as `run` runs it but for as long as a user likes:
// every sample input is fed from a source the user picks and may change at
// any time (live_source.h), its state announced with a block of look-ahead
// as `run` announces it, the module called in whole blocks (sleeping
// included: no process calls while it sleeps), and each block summed up for
// a trace: the activity, and the lowest, highest and last value of every
// sample pin. Whoever paces it calls RunTo. Its threads are the host's
// (host_threads.h): made, opened and closed on its UI thread, every call in
// between on its audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/host_threads.h"
#include "host/core/input_states.h"
#include "host/core/live_source.h"
#include "host/core/settings.h"

namespace semhost {

// One block as a trace shows it.
struct LiveBlock {
  uint32_t clock = 0;  // its first sample
  BlockActivity activity = BlockActivity::Settling;
  // Per traced pin (LiveSignalRun::Traced), in the host's scale as samples.
  struct Span {
    float low, high, last;
  };
  std::vector<Span> spans;
};

class LiveSignalRun {
 public:
  // The module at `config`'s rate and block size with `settings` (starting
  // values only) and one source per sample input, in their pin order (missing
  // ones steady at the pin's default), then opened. Throws HostError when the
  // module has no sample pin, or a setting does not name a pin or fit it.
  LiveSignalRun(const Plugin &plugin, const HostConfig &config, const std::vector<PinSetting> &settings,
                const std::vector<SourceShape> &sources);
  ~LiveSignalRun();  // closed on its UI thread
  LiveSignalRun(const LiveSignalRun &) = delete;
  LiveSignalRun &operator=(const LiveSignalRun &) = delete;

  const std::vector<PinDescription> &Pins() const { return m_instance->Pins(); }
  // Description indexes of the sample inputs, and of every sample pin traced.
  const std::vector<int> &Inputs() const { return m_inputs; }
  const std::vector<int> &Traced() const { return m_traced; }
  const HostConfig &Config() const { return m_config; }

  // Runs whole blocks while the next one ends by `clock`, each summed up into
  // `blocks` (appended). Throws HostError once the 32-bit sample clock is
  // about to run out.
  void RunTo(uint32_t clock, std::vector<LiveBlock> &blocks);
  // The source of sample input `input` (a description index) from the next
  // sample not yet read ahead on. False when it is no sample input.
  bool SetSource(int input, const SourceShape &shape);
  // The note every input fed by the keyboard holds from now on; how many
  // inputs follow the keyboard.
  int SetNote(int note);
  // A user's change of an input or parameter pin that is no sample pin, held
  // to what the pin declares; announced at the next block. Throws HostError
  // for another pin or a value that does not fit; answers the note on a text
  // that reads two ways.
  std::string SetPin(int index, const std::string &text);
  // The sources and the values of every pin that is no sample pin.
  std::vector<SourceShape> Sources();
  std::vector<PinValue> Values();
  AudioStats Stats();
  uint32_t Clock();

 private:
  struct Input {
    int pin;           // description index
    int audio_number;  // the module's pin number
    LiveSource source;
    InputStateTracker tracker;
    std::vector<float> ahead;  // samples read ahead, sample s at s % size
    int state = PIN_CHANGED_ONCE;
  };
  void Make(const Plugin &plugin, const std::vector<PinSetting> &settings, const std::vector<SourceShape> &sources);
  void ReadAhead(Input &in, uint64_t end);
  void RunBlock(std::vector<LiveBlock> &blocks);

  HostThreads m_threads;  // declared first: they outlive the instance
  HostConfig m_config;
  std::unique_ptr<AudioInstance> m_instance;
  std::vector<Input> m_inputs_fed;
  std::vector<int> m_inputs, m_traced;
  std::vector<PinValue> m_values;  // by description index, what the user set last
  uint64_t m_read = 0;             // samples read ahead on every input
  bool m_asleep_before = false;
};

// Whether a module has a sample pin to feed or trace (an audio-side DT_FSAMPLE pin).
bool HasSamplePins(const std::vector<PinDescription> &pins);

}  // namespace semhost
