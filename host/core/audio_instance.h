// One audio-side half running in the host: its record, pins, buffers, the
// event queue and the sample clock, and everything the module sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/call_forms.h"
#include "host/core/call_order.h"
#include "host/core/host_threads.h"
#include "host/core/pins.h"
#include "host/core/plugin.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

// How the host runs one audio half; the values a user gives pins are
// PinSetting (settings.h).
struct HostConfig {
  float sample_rate = 44100.0f;
  int block_size = 1024;
  int repeat_extra = 0;  // extra host pins built from an auto-repeat description
  // The pin count the host reports, when it is not the described one: the
  // pins past it are not the host's (no buffers, values or events), and
  // a larger count names pins nothing describes.
  int host_pin_count = -1;
  // In-place processing: the k-th sample output is given the k-th sample
  // input's buffer, as a host may do; the others keep their own.
  bool in_place = false;
  // How the process function and the event entry are called (the member
  // form only where HasMemberForm()), and whether each such call is watched
  // for the calling rules (CallProblem()).
  CallForm call_form = CallForm::Stack;
  bool watch_calls = false;
  // Whether HOST_SLEEP stops the process calls until the next event, as the
  // real host does; a host that keeps calling shows what sleeping hides.
  bool honour_sleep = true;
};

struct StateSent {
  uint32_t clock;
  int pin;
  int state;
};

struct MidiSent {
  uint32_t clock;
  int pin;
  int32_t message;
};

struct AudioStats {
  uint64_t process_calls = 0;
  uint64_t samples_processed = 0;  // sum of the counts handed to process calls
  uint64_t sleep_requests = 0;
};

class AudioInstance {
 public:
  // makeModule(kind 1), sample rate and block size, then the pin table and
  // buffers; inputs and parameters take their default values. Throws
  // HostError when the plug-in gives no audio-side record.
  AudioInstance(const Plugin &plugin, const HostConfig &config);
  ~AudioInstance();  // MOD_CLOSE, unless it was sent
  AudioInstance(const AudioInstance &) = delete;
  AudioInstance &operator=(const AudioInstance &) = delete;

  ModuleRecord *Record() const { return m_record; }  // null once closed
  Stage Now() const { return m_order.Now(); }
  const std::vector<PinDescription> &Pins() const { return m_pins; }
  int AudioPinCount() const { return m_audio_pin_count; }
  int BlockSize() const { return m_config.block_size; }

  // Writes a value into the module's member for that pin. Before Open it is
  // the starting value; afterwards it is announced with a PIN_CHANGED_ONCE
  // event at `clock` (applied just before the event is delivered).
  void SetPinValue(const PinDescription &pin, const PinValue &value);
  void SetPinValueAt(const PinDescription &pin, const PinValue &value, uint32_t clock);

  void Open();  // MOD_OPEN
  // A message from the GUI half (MOD_GUI_MESSAGE).
  void ReceiveFromGui(int32_t id, const std::vector<uint8_t> &payload);

  // The sample buffer of an audio-side sample pin (BlockSize() floats), or null.
  float *Buffer(int audio_pin);

  // Host-originated events, delivered at their clocks by RunBlock.
  void ScheduleState(int audio_pin, int state, uint32_t clock);
  void ScheduleMidi(int audio_pin, int32_t message, uint32_t clock, int32_t extra = 0);

  // Runs `count` samples (at most BlockSize()) from the current clock:
  // events at their clocks, process calls for the stretches between them,
  // none while the module sleeps (its outputs then hold their last values).
  void RunBlock(int count);

  // Delivers the events due at the current clock without processing: what
  // the next block would do first.
  void DeliverDue() { DeliverDueEvents(m_clock); }

  uint32_t Clock() const { return m_clock; }
  // What HOST_GET_SAMPLE_CLOCK answers now: the clock of the call under way.
  uint32_t SampleClockNow() const { return m_now; }
  bool Asleep() const { return m_asleep; }
  const AudioStats &Stats() const { return m_stats; }
  const std::vector<StateSent> &StatesSent() const { return m_states_sent; }
  const std::vector<MidiSent> &MidiSentList() const { return m_midi_sent; }
  // Empties both lists, once the caller has taken what they hold.
  void ForgetSent() {
    m_states_sent.clear();
    m_midi_sent.clear();
  }
  // The first broken calling rule of a watched call, with the call; or empty.
  const std::string &CallProblem() const { return m_call_problem; }
  // Every sample buffer the host hands over lies between two guard zones of
  // kGuardSamples floats holding a marker; the first pin whose zone was
  // written (a write before or past its buffer), or empty.
  static constexpr int kGuardSamples = 64;
  std::string BrokenGuard() const;

  // Where HOST_SEND_TO_GUI goes, during the call: the sender's `bytes` at
  // `data` are to be copied before it returns. Unset: dropped.
  std::function<void(int32_t id, const void *data, int32_t bytes)> on_send_to_gui;
  // Called after each call into the module (dispatcher, event, process) has
  // returned; the place to deliver what it sent meanwhile.
  std::function<void()> on_call_returned;
  bool InCall() const { return m_depth > 0; }
  // The thread its calls belong to once bound (host_threads.h).
  ThreadOwner &Owner() { return m_owner; }
  // Called right after each process call with its span, before the host
  // looks at the outputs: the place to see what was written.
  std::function<void(int offset, int count)> after_process;

  // The callback as the module sees it; public for the handle table's trampoline.
  se_result_t OnCallback(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt);
  // Any dispatcher call, checked against the call order first: one out of
  // order (MOD_OPEN twice, anything after MOD_CLOSE, MOD_GUI_MESSAGE before
  // MOD_OPEN, a call from within another) throws HostError, unsent.
  se_result_t Dispatch(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt);

 private:
  struct Pending {
    ModuleEvent event;
    bool has_value = false;  // a pin value to store just before delivery
    int description = -1;
    PinValue value;
    uint64_t order = 0;  // equal clocks go in the order given
    // The heap's order: the earliest at the front.
    static bool Later(const Pending &a, const Pending &b) {
      return a.event.time_stamp != b.event.time_stamp ? a.event.time_stamp > b.event.time_stamp : a.order > b.order;
    }
  };
  void DeliverDueEvents(uint32_t clock);
  void Enqueue(Pending p);
  void CallReturned();
  void CallProcess(int offset, int count);
  void CallEvent(ModuleEvent *event);
  // Why the module may not make this callback now, or empty (module_call_faults.h).
  std::string CallbackFault(int32_t opcode, int32_t index, int32_t value, void *ptr);
  std::string PinCallFault(int32_t opcode, int32_t index, int32_t value, void *ptr);
  uint32_t BlockEnd() const;
  bool TimeFault(int pin, uint32_t clock);
  std::string TimeText(int pin, uint32_t clock) const;

  HostConfig m_config;
  int32_t m_handle = 0;
  ModuleRecord *m_record = nullptr;
  SeProcessFunction m_process = nullptr;  // refreshed on HOST_PROCESS_FUNCTION_CHANGED
  std::vector<PinDescription> m_pins;
  int m_audio_pin_count = 0;
  std::vector<std::vector<float>> m_buffers;  // by audio pin, guard zones included; empty when not a sample pin
  std::vector<int> m_description_of;          // by audio pin: its index in m_pins, or -1
  std::vector<uint32_t> m_last_clock;         // by audio pin: the clock of the last state or MIDI sent
  std::vector<uint8_t> m_has_last;
  std::vector<float *> m_buffer_at;  // what each pin is given: its own or, in place, an input's
  std::vector<float> m_held;         // last sample written, by audio pin
  // Due events as a heap, the earliest (equal clocks: the first given) at
  // the front; made with room enough that the audio thread does not allocate.
  std::vector<Pending> m_queue;
  uint64_t m_enqueued = 0;
  uint32_t m_clock = 0;  // clock of the current block's first sample
  uint32_t m_now = 0;    // what HOST_GET_SAMPLE_CLOCK answers
  int m_depth = 0;       // calls into the module under way
  bool m_asleep = false;
  bool m_in_process = false;  // a process call is under way
  bool m_in_block = false;    // RunBlock is under way, up to m_block_end
  uint32_t m_block_end = 0;
  CallOrder m_order;
  AudioStats m_stats;
  std::vector<StateSent> m_states_sent;
  std::vector<MidiSent> m_midi_sent;
  std::string m_call_problem;
  ThreadOwner m_owner;
};

}  // namespace semhost
