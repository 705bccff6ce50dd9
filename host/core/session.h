// Both halves of one module instance in the host, as one unit: a shared pin
// store, messages between the halves, MIDI in and out, and the sample clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "host/core/audio_instance.h"
#include "host/core/gui_instance.h"
#include "host/core/pin_store.h"

namespace semhost {

class Session {
 public:
  // Creates the audio half and, when asked and offered, the GUI half.
  Session(const Plugin &plugin, const HostConfig &config, bool with_gui);
  ~Session();

  AudioInstance &Audio() { return *m_audio; }
  GuiInstance *Gui() { return m_gui.get(); }
  PinStore &Pins() { return *m_pins; }

  // Opens the GUI half, then the audio half; their start-up messages are
  // exchanged before this returns.
  void Open();

  // A user's change of a pin, as the host's panel would make it: stored,
  // told to the GUI half, and for an audio-side pin to the audio half at the
  // current clock.
  void SetPin(int index, const PinValue &value);

  bool HasMidiIn() const { return m_midi_in >= 0; }
  // MIDI arriving on the module's MIDI input at `clock`.
  void ScheduleMidiIn(int32_t message, uint32_t clock);
  // Runs the audio half until its clock reaches `clock`, then delivers what
  // is due at that clock.
  void RunTo(uint32_t clock);

  const std::vector<MidiSent> &MidiOut() const { return m_audio->MidiSentList(); }

  // Delivers queued messages, in order, whenever neither half is in a call.
  void Pump();

 private:
  struct Message {
    bool to_audio;
    int32_t id;
    std::vector<uint8_t> payload;
  };
  void PinStoreChanged(int index);

  std::unique_ptr<AudioInstance> m_audio;
  std::unique_ptr<PinStore> m_pins;
  std::unique_ptr<GuiInstance> m_gui;
  std::deque<Message> m_queue;
  bool m_pumping = false;
  int m_midi_in = -1;  // audio-side number of the first MIDI input
};

}  // namespace semhost
