/*
 * Hosts the audio half of one module: makes it, sets up its pins and sample buffers, runs it block
 * by block and answers its callbacks. Once made, the half is entered through Dispatch, CallEvent
 * and CallProcess, with m_order holding the call order and m_depth telling whether a call is under
 * way. Events wait in a heap; RunBlock delivers the due ones and cuts the block at the next.
 * Callbacks arrive at AudioHostCallback, which finds the instance and passes them to OnCallback.
 * Open() comes after construction and before the blocks.
 */
#include "host/core/audio_instance.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/core/fpu_state.h"
#include "host/core/handle_table.h"
#include "host/core/host_error.h"
#include "host/core/module_call_faults.h"
#include "host/core/module_calls.h"
#include "host/core/payload.h"

namespace semhost {

namespace {

// Room made up front for what a block queues and sends, so the audio thread
// does not allocate: events due, MIDI and states sent between two takings.
constexpr size_t kQueueRoom = 1024;
constexpr size_t kSentRoom = 4096;

// What the guard zones around each sample buffer hold: a NaN no module
// computes, compared bit for bit.
constexpr uint32_t kGuardBits = 0x7FA5EB01u;

// The audio half's callback opcodes: their names, and which name a pin.
struct CallbackRule {
  int32_t opcode;
  const char *name;
  bool names_pin;
};
const CallbackRule kAudioCallbacks[] = {
    {HOST_SET_PIN_STATE, "HOST_SET_PIN_STATE", true},
    {HOST_QUERY_PIN, "HOST_QUERY_PIN", true},
    {HOST_GET_SAMPLE_CLOCK, "HOST_GET_SAMPLE_CLOCK", false},
    {HOST_SEND_MIDI, "HOST_SEND_MIDI", true},
    {HOST_GET_PIN_BUFFER, "HOST_GET_PIN_BUFFER", true},
    {HOST_GET_BUFFER_CLOCK, "HOST_GET_BUFFER_CLOCK", true},
    {HOST_SLEEP, "HOST_SLEEP", false},
    {HOST_GET_PIN_COUNT, "HOST_GET_PIN_COUNT", false},
    {HOST_SEND_TO_GUI, "HOST_SEND_TO_GUI", false},
    {HOST_ADD_EVENT, "HOST_ADD_EVENT", false},
    {HOST_PROCESS_FUNCTION_CHANGED, "HOST_PROCESS_FUNCTION_CHANGED", false},
};

// Gives null for an opcode that is not in the table, which CallbackFault reports as a fault.
const CallbackRule *AudioCallback(int32_t opcode) {
  for (const auto &r : kAudioCallbacks)
    if (r.opcode == opcode) return &r;
  return nullptr;
}

// The buffer must be at least two guard zones long. The marker is copied as bits, and only the
// zones are filled; the samples between them stay as they are.
void FillGuards(std::vector<float> &buffer) {
  float marker;
  std::memcpy(&marker, &kGuardBits, sizeof marker);
  std::fill(buffer.begin(), buffer.begin() + AudioInstance::kGuardSamples, marker);
  std::fill(buffer.end() - AudioInstance::kGuardSamples, buffer.end(), marker);
}

// Where the first write into a guard zone is: "N samples before" or "N
// samples past the end"; empty when both hold their marker.
std::string GuardWritten(const std::vector<float> &buffer) {
  const int guard = AudioInstance::kGuardSamples;
  const int size = static_cast<int>(buffer.size()) - 2 * guard;
  for (int i = 0; i < static_cast<int>(buffer.size()); ++i) {
    // Jumps over the samples themselves, which the module may write, straight to the zone behind
    // them.
    if (i == guard) i = guard + size;
    // A NaN never equals itself, so a float comparison would report every guard sample as written.
    if (std::memcmp(&buffer[static_cast<size_t>(i)], &kGuardBits, sizeof kGuardBits) == 0) continue;
    // Positions are told relative to the first real sample. With 256 samples, a write just behind
    // the buffer reads as sample 256, 1 past its end, and one just ahead of it as sample -1, 1
    // before its start.
    return i < guard ? "sample " + std::to_string(i - guard) + " (" + std::to_string(guard - i) + " before its start)"
                     : "sample " + std::to_string(i - guard) + " (" + std::to_string(i - guard - size + 1) +
                           " past its end, a " + std::to_string(size) + "-sample buffer)";
  }
  return {};
}

// One table for the whole process, built on first use. It is the way back from a module's record
// to the instance that owns it.
HandleTable<AudioInstance> &Instances() {
  static HandleTable<AudioInstance> table;
  return table;
}

// The host makes one audio-side call at a time, never from within another.
// Open and close come first.
const CallRule kAudioCalls[] = {
    {MOD_OPEN, "MOD_OPEN", Needs::NotOpen, false},
    {MOD_CLOSE, "MOD_CLOSE", Needs::Any, false},
    {MOD_SET_SAMPLE_RATE, "MOD_SET_SAMPLE_RATE", Needs::Any, false},
    {MOD_SET_BLOCK_SIZE, "MOD_SET_BLOCK_SIZE", Needs::NotOpen, false},
    {MOD_GET_PIN_PROPERTIES, "MOD_GET_PIN_PROPERTIES", Needs::Any, false},
    {MOD_NOTIFY, "MOD_NOTIFY", Needs::Any, false},
    {MOD_GUI_MESSAGE, "MOD_GUI_MESSAGE", Needs::Open, false},
    {MOD_GET_PROCESS_MEMBER, "MOD_GET_PROCESS_MEMBER", Needs::Any, false},
};
// The record's entries are there from makeModule on (the process function
// the base's empty one until the module sets its own).
const CallRule kProcessCall = {-1, "a process call", Needs::Any, false};
const CallRule kEventCall = {-1, "an event", Needs::Any, false};

// A record that no instance owns is answered with 0. The noexcept and the catch-all belong
// together: an exception must not cross the C interface into the module's frames.
se_result_t SE_CDECL AudioHostCallback(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                       float opt) noexcept {
  AudioInstance *instance = Instances().Owner<ModuleRecord>(record);
  if (!instance) return 0;
  // The host's own work, not the module's.
  const HostCode host_code;
  try {
    return instance->OnCallback(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;  // never let a host fault unwind through the module
  }
}

// One call into the module: counted for InCall(), and module code throughout.
class ModuleCall {
 public:
  // The count goes up once the members are built and down before they are torn down, so a
  // constructor that throws leaves the depth as it was. The reference ties the object to the
  // instance's own counter, so it must not outlive the instance.
  ModuleCall(int &depth, const char *what) : m_depth(depth), m_fpu(what) { ++m_depth; }
  ~ModuleCall() { --m_depth; }
  ModuleCall(const ModuleCall &) = delete;
  ModuleCall &operator=(const ModuleCall &) = delete;

 private:
  int &m_depth;
  ModuleCode m_code;
  FpuTrialCall m_fpu;
};

}  // namespace

AudioInstance::AudioInstance(const Plugin &plugin, const HostConfig &config)
    : m_config(config),
      m_order("audio-side", kAudioCalls, static_cast<int>(std::size(kAudioCalls)), {-1, nullptr, Needs::Any, false}) {
  // The settings are refused before the instance is registered or the module made, so these throws
  // leave nothing to undo.
  if (m_config.call_form == CallForm::Member && !HasMemberForm())
    throw HostError("this build calls the process function only in stack form");
  // Past this an offset could pass for an object's address (se_sdk2/se_call_forms.h).
  if (m_config.call_form == CallForm::Member && m_config.block_size > 65536)
    throw HostError("the member form takes blocks of at most 65536 samples");
  if (m_config.block_size < 1) throw HostError("block size must be at least 1");
  // Registered before the module is made, because the half may already call back while it is being
  // made and has to be found then.
  m_handle = Instances().Add(this);
  void *record = plugin.MakeHalf(SE_KIND_AUDIO, &AudioHostCallback, m_handle);
  if (!record) {
    // A constructor that throws runs no destructor, so the handle is taken out by hand here and
    // after the magic check below. Otherwise the table would keep pointing at an object that is
    // gone.
    Instances().Remove(m_handle);
    throw HostError("'" + plugin.Path() + "' gives no audio-side module");
  }
  m_record = static_cast<ModuleRecord *>(record);
  if (m_record->magic != SE_AUDIO_MAGIC) {
    Instances().Remove(m_handle);
    throw HostError("'" + plugin.Path() + "' returned a record that is not an audio-side record");
  }
  m_order.Made();
  m_queue.reserve(kQueueRoom);
  m_midi_sent.reserve(kSentRoom);
  m_states_sent.reserve(kSentRoom);
  m_process = m_record->process_function;
  // Rate and block size go out while the half is made but not open: MOD_SET_BLOCK_SIZE is ruled
  // NotOpen, so it could not follow Open().
  Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, m_config.sample_rate);
  Dispatch(MOD_SET_BLOCK_SIZE, 0, m_config.block_size, nullptr, 0.0f);

  m_pins = ReadPinDescriptions(m_record, m_config.repeat_extra);
  m_audio_pin_count = semhost::AudioPinCount(m_pins);
  // A count of 0 or more overrides the module's own. With 3 given for a module of 5 audio-side
  // pins, pins 3 and 4 lose their number and address. With a larger count than the module has, the
  // extra slots keep no description and no buffer.
  if (m_config.host_pin_count >= 0) {
    for (auto &p : m_pins) {
      if (p.audio_number < m_config.host_pin_count) continue;
      p.audio_number = -1;  // not the host's: nothing reaches the module through it
      p.value_address = nullptr;
    }
    m_audio_pin_count = m_config.host_pin_count;
  }
  // These tables are indexed by audio pin number, not by place in m_pins; m_description_of leads
  // from the one to the other, with -1 where no description exists.
  m_buffers.resize(m_audio_pin_count);
  m_buffer_at.assign(m_audio_pin_count, nullptr);
  m_held.assign(m_audio_pin_count, 0.0f);
  m_description_of.assign(m_audio_pin_count, -1);
  m_last_clock.assign(m_audio_pin_count, 0);
  m_has_last.assign(m_audio_pin_count, 0);
  std::vector<int> sample_ins, sample_outs;
  for (const auto &p : m_pins) {
    if (p.audio_number < 0) continue;
    m_description_of[p.audio_number] = static_cast<int>(&p - m_pins.data());
    if (p.data_type == DT_FSAMPLE) {
      auto &buffer = m_buffers[p.audio_number];
      // One block of samples with a guard zone on either side. m_buffer_at points past the front
      // zone, so index 0 is the block's first sample.
      buffer.assign(m_config.block_size + 2 * kGuardSamples, 0.0f);
      FillGuards(buffer);
      m_buffer_at[p.audio_number] = buffer.data() + kGuardSamples;
      (p.IsInput() ? sample_ins : sample_outs).push_back(p.audio_number);
    } else if (p.IsInput()) {
      // Defaults are written straight into the module's variables, with no event, so they are in
      // place when MOD_OPEN arrives.
      StorePinValue(p, DefaultPinValue(p));
    }
  }
  // Pairs the first sample input with the first sample output, and so on until either list ends:
  // with two inputs and one output only the first input is shared. Each output keeps its own
  // storage in m_buffers, though the module is no longer given it.
  if (m_config.in_place)
    for (size_t k = 0; k < sample_ins.size() && k < sample_outs.size(); ++k)
      m_buffer_at[sample_outs[k]] = m_buffer_at[sample_ins[k]];
  // A separate pass, because the addresses are final only after the in-place pairing. Each is
  // copied into the module's own pointer variable.
  for (const auto &p : m_pins) {
    if (p.audio_number < 0 || p.data_type != DT_FSAMPLE || !p.value_address) continue;
    float *address = m_buffer_at[p.audio_number];
    std::memcpy(p.value_address, &address, sizeof address);
  }
}

AudioInstance::~AudioInstance() {
  // The hook is dropped first, so that the MOD_CLOSE below does not call into an owner that may be
  // going away itself.
  on_call_returned = nullptr;
  try {
    if (m_order.Now() != Stage::Closed) Dispatch(MOD_CLOSE, 0, 0, nullptr, 0.0f);
  } catch (const HostError &) {
    // Destroyed from within its own call: closing now would pull the object
    // from under the module, so it is left to the process's end.
  }
  // Comes after MOD_CLOSE, as the half may still call back while closing and needs to be found.
  Instances().Remove(m_handle);
}

// The rule is checked before anything changes, so a refused call leaves the stage as it was.
// m_order is then told before and after the call, which lets a callback made in between see the
// stage the call has brought about.
se_result_t AudioInstance::Dispatch(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
  SEMHOST_ASSERT_OWNER(m_owner);
  m_order.Check(m_order.Rule(opcode), m_depth);
  // The buffers were sized once from the configuration, and a module told a larger size could
  // write past them.
  if (opcode == MOD_SET_BLOCK_SIZE && value != m_config.block_size)
    throw HostError("MOD_SET_BLOCK_SIZE " + std::to_string(value) + " is not the size of the host's buffers (" +
                    std::to_string(m_config.block_size) + ")");
  m_order.Starting(opcode);
  se_result_t r;
  {
    const ModuleCall call(m_depth, "a dispatcher call");
    r = m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
  }
  m_order.Returned(opcode);
  // The half is gone after MOD_CLOSE, so its record must not be read again.
  if (m_order.Now() == Stage::Closed) m_record = nullptr;
  // Runs after the ModuleCall scope has ended; inside it the depth would still count this call and
  // the hook would stay silent.
  CallReturned();
  return r;
}

// The payload's size travels as index and the message id as value. The words object has to live
// until Dispatch returns, since the module is handed a pointer into it.
void AudioInstance::ReceiveFromGui(int32_t id, const std::vector<uint8_t> &payload) {
  PayloadWords words(payload);
  Dispatch(MOD_GUI_MESSAGE, words.Size(), id, words.Pointer(), 0.0f);
}

// Reports the first damaged buffer in pin order, or an empty string. Pins that carry no samples
// have empty buffers and are passed over.
std::string AudioInstance::BrokenGuard() const {
  for (size_t pin = 0; pin < m_buffers.size(); ++pin) {
    if (m_buffers[pin].empty()) continue;
    const std::string where = GuardWritten(m_buffers[pin]);
    if (!where.empty()) return "pin " + std::to_string(pin) + "'s buffer was written at " + where;
  }
  return {};
}

void AudioInstance::CallProcess(int offset, int count) {
  if (!m_config.watch_calls) {
    semhost::CallProcess(m_config.call_form, m_process, m_record->object, offset, count);
    return;
  }
  const std::string problem = CheckedProcessCall(m_config.call_form, m_process, m_record->object, offset, count);
  // Only the first problem is kept, shared with CallEvent; later ones are dropped.
  if (!problem.empty() && m_call_problem.empty())
    m_call_problem = std::string("process call (") + CallFormName(m_config.call_form) + " form): " + problem;
}

void AudioInstance::CallEvent(ModuleEvent *event) {
  if (!m_config.watch_calls) {
    semhost::CallEvent(m_config.call_form, m_record->event_function, m_record->object, event);
    return;
  }
  const std::string problem = CheckedEventCall(m_config.call_form, m_record->event_function, m_record->object, event);
  if (!problem.empty() && m_call_problem.empty())
    m_call_problem = std::string("event (") + CallFormName(m_config.call_form) + " form): " + problem;
}

void AudioInstance::CallReturned() {
  // At a greater depth the module is still inside an outer call, so the hook waits for the
  // outermost one to return.
  if (m_depth == 0 && on_call_returned) on_call_returned();
}

void AudioInstance::Open() {
  m_now = m_clock;
  Dispatch(MOD_OPEN, 0, 0, nullptr, 0.0f);
}

void AudioInstance::SetPinValue(const PinDescription &pin, const PinValue &value) {
  // Before MOD_OPEN the value is simply written. Later it goes through the queue, so that the
  // module hears of the change by an event.
  if (m_order.Now() == Stage::Made) {
    StorePinValue(pin, value);
    return;
  }
  SetPinValueAt(pin, value, m_clock);
}

void AudioInstance::SetPinValueAt(const PinDescription &pin, const PinValue &value, uint32_t clock) {
  Pending p;
  p.event = ModuleEvent{clock, EV_PIN_UPDATE, PIN_CHANGED_ONCE, 0, pin.audio_number, 0};
  p.has_value = true;
  p.description = pin.index;
  p.value = value;
  // The clock plays no part on this path: the value is stored at once, even when a later time was
  // asked for.
  if (pin.audio_number < 0) {
    // No audio-side pin to tell: the value alone changes.
    StorePinValue(pin, value);
    return;
  }
  Enqueue(std::move(p));
}

float *AudioInstance::Buffer(int audio_pin) {
  // Indexes come here unchecked from callbacks, and as -1 from pins that have no audio number.
  // Pins within range that carry no samples give null as well.
  if (audio_pin < 0 || audio_pin >= m_audio_pin_count) return nullptr;
  return m_buffer_at[audio_pin];
}

void AudioInstance::ScheduleState(int audio_pin, int state, uint32_t clock) {
  Pending p;
  p.event = ModuleEvent{clock, EV_PIN_UPDATE, state, 0, audio_pin, 0};
  Enqueue(std::move(p));
}

void AudioInstance::ScheduleMidi(int audio_pin, int32_t message, uint32_t clock, int32_t extra) {
  Pending p;
  p.event = ModuleEvent{clock, EV_MIDI, message, extra, audio_pin, 0};
  Enqueue(std::move(p));
}

void AudioInstance::Enqueue(Pending p) {
  SEMHOST_ASSERT_OWNER(m_owner);
  // An event cannot take place in the past: one stamped 900 while the current clock is 1000 is
  // moved to 1000.
  if (p.event.time_stamp < m_now) p.event.time_stamp = m_now;
  // A heap does not keep equal elements in order of arrival, so each event carries a running
  // number.
  p.order = m_enqueued++;
  m_queue.push_back(std::move(p));
  std::push_heap(m_queue.begin(), m_queue.end(), &Pending::Later);
}

void AudioInstance::DeliverDueEvents(uint32_t clock) {
  while (!m_queue.empty() && m_queue.front().event.time_stamp <= clock) {
    // Checked before the event is taken out, so a refused call leaves it in the queue.
    m_order.Check(kEventCall, m_depth);
    std::pop_heap(m_queue.begin(), m_queue.end(), &Pending::Later);
    // Moved out and popped before the module is called: the module may add events from inside this
    // one, and that can move the vector's storage.
    Pending p = std::move(m_queue.back());
    m_queue.pop_back();
    if (p.has_value) {
      // The value is stored just before the event, so the module finds the new value when it is
      // told of the change.
      for (const auto &pin : m_pins)
        if (pin.index == p.description) StorePinValue(pin, p.value);
    }
    m_now = clock;
    // The module gets the clock of delivery. An event added in mid-segment for a sample already
    // covered arrives at the start of the next segment, with that later time.
    p.event.time_stamp = clock;
    p.event.link = 0;
    // Cleared before the call, so it does not undo a sleep request made during the event.
    m_asleep = false;  // any event wakes the module
    {
      const ModuleCall call(m_depth, "an event");
      CallEvent(&p.event);
    }
    CallReturned();
  }
}

// Cuts the block at events so each lands on its sample. With the clock at 1000, a count of 256 and
// an event at 1100, the module processes 100 samples from offset 0, gets the event, then processes
// 156 from offset 100. A count above the block size is cut to it; a count of 0 or less runs
// nothing and leaves the clock alone.
void AudioInstance::RunBlock(int count) {
  SEMHOST_ASSERT_OWNER(m_owner);
  count = std::clamp(count, 0, m_config.block_size);
  m_in_block = true;
  m_block_end = m_clock + static_cast<uint32_t>(count);
  int pos = 0;
  while (pos < count) {
    const uint32_t now = m_clock + static_cast<uint32_t>(pos);
    DeliverDueEvents(now);
    uint32_t end = m_clock + static_cast<uint32_t>(count);
    // What was due at now has been delivered, so the next event lies later and the segment holds
    // at least one sample.
    if (!m_queue.empty() && m_queue.front().event.time_stamp < end) end = m_queue.front().event.time_stamp;
    const int n = static_cast<int>(end - now);
    // m_now stays at the segment's first sample during the process call, and that is what
    // HOST_GET_SAMPLE_CLOCK answers then.
    m_now = now;
    if (!m_asleep) {
      m_order.Check(kProcessCall, m_depth);
      {
        const ModuleCall call(m_depth, "a process call");
        // Lets CallbackFault tell a HOST_SLEEP made from a process call from one made elsewhere.
        m_in_process = true;
        CallProcess(pos, n);
        m_in_process = false;
      }
      if (after_process) after_process(pos, n);
      ++m_stats.process_calls;
      m_stats.samples_processed += static_cast<uint64_t>(n);
      for (const auto &p : m_pins) {
        // Remembers the segment's last output sample: offset 100 with 156 samples takes index 255.
        // Buffer gives null for outputs without samples, which are skipped.
        if (const float *b = p.direction == DR_OUT ? Buffer(p.audio_number) : nullptr)
          m_held[p.audio_number] = b[pos + n - 1];
      }
      CallReturned();
    } else {
      for (const auto &p : m_pins) {
        // A sleeping module writes nothing, so its outputs are filled with the last sample it
        // produced.
        if (float *b = p.direction == DR_OUT ? Buffer(p.audio_number) : nullptr)
          std::fill(b + pos, b + pos + n, m_held[p.audio_number]);
      }
    }
    pos += n;
  }
  // The block's clock moves only here, so during the block HOST_GET_BUFFER_CLOCK keeps answering
  // the clock of its first sample.
  m_clock += static_cast<uint32_t>(count);
  m_now = m_clock;
  m_in_block = false;
}

// A broken rule is noted, but the call is then served as usual, so a faulty module keeps running
// and its later faults are seen too.
se_result_t AudioInstance::OnCallback(int32_t opcode, int32_t index, int32_t value, void *ptr, float) {
  const std::string fault = CallbackFault(opcode, index, value, ptr);
  if (!fault.empty()) NoteModuleCallFault(fault);
  // For states and MIDI the pointer argument carries a clock, not an address; its low 32 bits are
  // taken.
  const auto clock_of = [](void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  switch (opcode) {
    case HOST_SET_PIN_STATE:
      m_states_sent.push_back({clock_of(ptr), index, value});
      return 0;
    case HOST_QUERY_PIN:
      return 0;
    case HOST_GET_SAMPLE_CLOCK:
      return static_cast<se_result_t>(m_now);
    case HOST_SEND_MIDI: {
      const MidiSent m{clock_of(ptr), index, value};
      m_midi_sent.push_back(m);
      return 0;
    }
    case HOST_GET_PIN_BUFFER:
      return reinterpret_cast<se_result_t>(Buffer(index));
    case HOST_GET_BUFFER_CLOCK:
      return static_cast<se_result_t>(m_clock);
    case HOST_SLEEP:
      ++m_stats.sleep_requests;
      // With honour_sleep off the request is counted but the module goes on being processed. With
      // it on, sleep starts at the next segment and lasts until an event arrives.
      m_asleep = m_config.honour_sleep;
      return 0;
    case HOST_GET_PIN_COUNT:
      return m_audio_pin_count;
    case HOST_SEND_TO_GUI:
      // The arguments change places: index holds the payload's size and value the message id,
      // while the hook takes id, data, size.
      if (on_send_to_gui) on_send_to_gui(value, ptr, index);
      return 0;
    case HOST_ADD_EVENT: {
      if (!ptr) return 0;
      Pending p;
      // Copied, so the module may reuse its event once the callback returns. No value is attached,
      // so delivery stores nothing in a pin.
      std::memcpy(&p.event, ptr, sizeof p.event);
      Enqueue(std::move(p));
      return 0;
    }
    case HOST_PROCESS_FUNCTION_CHANGED:
      if (m_record) m_process = m_record->process_function;  // none while making: read once made
      return 0;
    default:
      return 0;
  }
}

// The rules a module's callbacks are held to, the host's call order the
// other way round (se_abi.h): an opcode of the audio half's, from within a
// call the host makes into it (HOST_SLEEP from within a process call), never
// after MOD_CLOSE; pins that exist, states only on outputs, MIDI only on MIDI
// outputs, at clocks inside the block and never before the last on that pin;
// sizes and pointers that go together. Texts are made only for a fault: the
// audio thread allocates nothing for a call that keeps the rules.
std::string AudioInstance::CallbackFault(int32_t opcode, int32_t index, int32_t value, void *ptr) {
  const CallbackRule *rule = AudioCallback(opcode);
  if (!rule)
    return "the audio half made callback opcode " + std::to_string(opcode) + ", which is none of the audio half's";
  const auto call = [&] { return std::string("the audio half's ") + rule->name; };
  if (m_order.Now() == Stage::Closed) return call() + " came after MOD_CLOSE: the half is gone";
  // The half is made without a ModuleCall around it, so the depth is still 0 then; without the
  // exception for Making, callbacks made at that time would be reported.
  if (m_depth == 0 && m_order.Now() != Stage::Making)
    return call() + " came outside any call the host made into the half";
  if (opcode == HOST_SLEEP && !m_in_process) return call() + " came from outside a process call";
  if (rule->names_pin) return PinCallFault(opcode, index, value, ptr);
  if (opcode == HOST_SEND_TO_GUI && (index < 0 || (index > 0 && !ptr)))
    return call() + " gave " + std::to_string(index) + " payload bytes at " + (ptr ? "a pointer" : "a null pointer");
  if (opcode == HOST_ADD_EVENT) {
    if (!ptr) return call() + " gave no event (a null pointer)";
    ModuleEvent e;
    std::memcpy(&e, ptr, sizeof e);
    // The signed difference holds when the clock wraps: from 4294967280, an event at clock 5 is 21
    // samples ahead, not far in the past.
    if (static_cast<int32_t>(e.time_stamp - m_now) < 0)
      return call() + " gave an event at clock " + std::to_string(e.time_stamp) + ", before the current clock " +
             std::to_string(m_now);
  }
  if (opcode == HOST_PROCESS_FUNCTION_CHANGED && m_record && !m_record->process_function)
    return call() + " left a null process function in its record";
  return {};
}

// AudioCallback cannot give null here, because CallbackFault has already found the opcode's rule.
std::string AudioInstance::PinCallFault(int32_t opcode, int32_t index, int32_t value, void *ptr) {
  const auto call = [&] { return std::string("the audio half's ") + AudioCallback(opcode)->name; };
  if (m_order.Now() != Stage::Open) return call() + " came before MOD_OPEN: the half has no pins yet";
  // The index is held against the range before the table is read. A slot within range can still
  // lack a description when the host's pin count exceeds the module's.
  if (index < 0 || index >= m_audio_pin_count || m_description_of[index] < 0)
    return call() + " named pin " + std::to_string(index) + "; the half has " + std::to_string(m_audio_pin_count) +
           " audio-side pins";
  const PinDescription &pin = m_pins[m_description_of[index]];
  const auto named = [&] { return " pin " + std::to_string(index) + " (\"" + pin.name + "\")"; };
  const auto clock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr));
  switch (opcode) {
    case HOST_SET_PIN_STATE:
      if (pin.direction != DR_OUT) return call() + " announced a state of input" + named() + "; only outputs announce";
      if (value < PIN_IDLE || value > PIN_STREAMING)
        return call() + " gave" + named() + " state " + std::to_string(value) + ", no pin state";
      // TimeFault runs first and leaves the pin's last clock alone on a fault, so TimeText still
      // sees the value that was broken.
      return TimeFault(index, clock) ? call() + " for" + named() + TimeText(index, clock) : std::string();
    case HOST_SEND_MIDI:
      if (pin.direction != DR_OUT || pin.data_type != DT_MIDI_STREAM)
        return call() + " sent MIDI on" + named() + ", which is no MIDI output";
      return TimeFault(index, clock) ? call() + " on" + named() + TimeText(index, clock) : std::string();
    case HOST_GET_PIN_BUFFER:
    case HOST_GET_BUFFER_CLOCK:
      if (pin.data_type != DT_FSAMPLE) return call() + " asked for the buffer of" + named() + ", which has none";
      return {};
    default:
      return {};
  }
}

// A state or MIDI message is due inside the block under way (between blocks:
// the next one), from the current clock on, and never before the last one
// sent on the same pin. TimeFault tells and takes the clock as the pin's
// last when it keeps the rule; TimeText says why it does not.
uint32_t AudioInstance::BlockEnd() const {
  return m_in_block ? m_block_end : m_clock + static_cast<uint32_t>(m_config.block_size);
}

bool AudioInstance::TimeFault(int pin, uint32_t clock) {
  // Unsigned distances from the current clock keep the test right across a wrap. With the clock at
  // 1100 and the block ending at 1256, 1255 is accepted and 1256 is a fault. A clock equal to the
  // pin's last one is accepted, and the first on a pin has nothing to be compared with.
  const bool fault = static_cast<int32_t>(clock - m_now) < 0 || clock - m_now >= BlockEnd() - m_now ||
                     (m_has_last[pin] && static_cast<int32_t>(clock - m_last_clock[pin]) < 0);
  if (fault) return true;
  m_last_clock[pin] = clock;
  m_has_last[pin] = 1;
  return false;
}

// Tests the conditions in the same order as TimeFault, so the last return is reached only when the
// clock precedes the pin's previous one. It is meaningful only after TimeFault has returned true.
std::string AudioInstance::TimeText(int pin, uint32_t clock) const {
  const std::string at = " at clock " + std::to_string(clock);
  if (static_cast<int32_t>(clock - m_now) < 0) return at + ", before the current clock " + std::to_string(m_now);
  if (clock - m_now >= BlockEnd() - m_now)
    return at + ", past the block being processed (clocks " + std::to_string(m_now) + " to " +
           std::to_string(BlockEnd() - 1) + ")";
  return at + ", earlier than the last one on that pin (clock " + std::to_string(m_last_clock[pin]) + ")";
}

}  // namespace semhost
