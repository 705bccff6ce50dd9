// Both halves of one module instance in the host, as one unit: a shared pin
// store, messages between the halves, MIDI in and out, and the sample clock.
//
// Given the host's threads (host_threads.h), a session runs as the real host
// does: every GUI-side call and the pin store on the UI thread, every
// audio-side call on the audio thread once the half is open, and what
// crosses between them through bounded rings: GUI to audio (messages and pin
// changes) taken by the audio thread at the start of its next block, audio
// to GUI taken by the UI thread. Its calls below go in lockstep: each waits
// for the thread that does the work, so a run is the same every time.
// Without threads, everything runs on the caller's thread, messages
// delivered as soon as neither half is in a call.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/gui_instance.h"
#include "host/core/host_threads.h"
#include "host/core/pin_store.h"
#include "host/core/spsc_ring.h"

namespace semhost {

// One thing crossing between the halves: a message, or (GUI to audio) a
// pin's new value. A half reads at most the first 16 bytes of a message
// (PayloadWords); the sender's count crosses as it was.
struct Crossing {
  enum Kind : int32_t { Message, Pin };
  Kind kind = Message;
  uint32_t clock = 0;  // GUI to audio: the clock it is due at; audio to GUI: the clock it was sent at
  int32_t id = 0;      // message id, or the pin's index
  int32_t size = 0;    // payload bytes the sender gave
  int32_t bits = 0;    // the pin's new value
  int32_t words[4] = {};
};

class Session {
 public:
  // Creates the audio half and, when asked and offered, the GUI half; with
  // `threads`, on its UI thread.
  Session(const Plugin &plugin, const HostConfig &config, bool with_gui, HostThreads *threads = nullptr);
  ~Session();

  // The halves themselves, for one-thread use (a session without threads).
  AudioInstance &Audio() { return *m_audio; }
  GuiInstance *Gui() { return m_gui.get(); }
  bool HasGui() const { return m_gui != nullptr; }
  // Read between calls; written on the UI thread.
  PinStore &Pins() { return *m_pins; }

  // Opens the GUI half, then the audio half; their start-up messages are
  // exchanged before this returns. The audio half then moves to the audio thread.
  void Open();
  // Closes the GUI half as it is (a mouse button down gets no release) and
  // opens a new one on the same pin store, as a host does when a panel is
  // closed and shown again, while the audio half goes on. Nothing when the
  // module has no GUI half.
  void ReopenGui(const Plugin &plugin);

  // A user's change of a pin, as the host's panel would make it: stored,
  // told to the GUI half, and for an audio-side pin to the audio half at the
  // current clock.
  void SetPin(int index, const PinValue &value);
  // Mouse gestures on the GUI half (GUIOP_MOUSE_*), and the panel's size.
  void Mouse(int32_t opcode, int x, int y, int flags);
  void SetPanelSize(int width, int height);

  bool HasMidiIn() const { return m_midi_in >= 0; }
  // MIDI arriving on the module's MIDI input at `clock`.
  void ScheduleMidiIn(int32_t message, uint32_t clock);
  // Runs the audio half until its clock reaches `clock`, then delivers what
  // is due at that clock.
  void RunTo(uint32_t clock);

  const std::vector<MidiSent> &MidiOut() const { return m_audio->MidiSentList(); }

  // Delivers what the halves sent each other, in order, until nothing is left.
  void Pump();

  // Runs `job` where the GUI half's calls belong (the UI thread), or where
  // the audio half's do now (the audio thread once open); at once without threads.
  void OnUi(const std::function<void()> &job);
  void OnAudio(const std::function<void()> &job);
  // What a ring could not take because it was full (0 unless a half sends
  // thousands of messages between two blocks).
  uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }

  // The two threads' sides, for a driver that runs both at once (the panel,
  // the validator). On the audio thread: delivers what the GUI half sent
  // that is due by the block's start, then runs `count` samples.
  void AudioBlock(int count);
  // On the audio thread, between blocks: delivers what the GUI half sent
  // that is due by now (a driver that does not wait for the next block).
  void AudioTake();
  // The audio clock as the last block left it, for the UI side to stamp
  // what it sends (any thread).
  uint32_t AudioClock() const { return m_audio_clock.load(std::memory_order_acquire); }
  // On the UI thread: delivers to the GUI half what the audio half sent
  // before `clock`; sets the clock at which what the GUI half sends from
  // now on is due; opens both halves (the audio half stays on this thread);
  // a pin change and a gesture as SetPin and Mouse make them.
  void UiTake(uint32_t before);
  void UiSetDue(uint32_t clock) { m_due.store(clock, std::memory_order_relaxed); }
  void UiOpen();
  void UiSetPin(int index, const PinValue &value);
  void UiMouse(int32_t opcode, int x, int y, int flags);

 private:
  struct Message {
    bool to_audio;
    int32_t id;
    std::vector<uint8_t> payload;
  };
  void Make(const Plugin &plugin, const HostConfig &config, bool with_gui);
  void MakeGui(const Plugin &plugin);
  void Unmake();
  void PinStoreChanged(int index);
  void PumpOneThread();
  void TakeOnAudio(uint32_t by);  // audio side: what the GUI half sent, due by `by`
  static Crossing MessageCrossing(int32_t id, const void *data, int32_t bytes, uint32_t clock);
  void Push(SpscRing<Crossing, 1024> &ring, const Crossing &c);

  HostThreads *m_threads = nullptr;
  bool m_audio_moved = false;  // the audio half belongs to the audio thread
  std::unique_ptr<AudioInstance> m_audio;
  std::unique_ptr<PinStore> m_pins;
  std::unique_ptr<GuiInstance> m_gui;
  std::deque<Message> m_queue;  // without threads
  bool m_pumping = false;
  int m_midi_in = -1;  // audio-side number of the first MIDI input
  // With threads: made once, so neither side allocates to send.
  static constexpr size_t kRing = 1024;
  std::unique_ptr<SpscRing<Crossing, kRing>> m_to_audio, m_to_gui;
  std::atomic<uint64_t> m_dropped{0};
  std::atomic<uint32_t> m_due{0};  // UI side: when what the GUI half sends is due
  std::atomic<uint32_t> m_audio_clock{0};
};

}  // namespace semhost
