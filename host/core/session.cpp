#include "host/core/session.h"

#include <algorithm>

#include "host/core/host_error.h"

namespace semhost {

Session::Session(const Plugin &plugin, const HostConfig &config, bool with_gui) {
  m_audio = std::make_unique<AudioInstance>(plugin, config);
  m_pins = std::make_unique<PinStore>(m_audio->Pins());
  for (const auto &p : m_audio->Pins()) {
    if (p.audio_number >= 0 && p.data_type == DT_MIDI_STREAM && p.direction == DR_INPUT) {
      m_midi_in = p.audio_number;
      break;
    }
  }
  m_pins->on_change = [this](int index) { PinStoreChanged(index); };
  m_audio->on_send_to_gui = [this](int32_t id, std::vector<uint8_t> payload) {
    m_queue.push_back({false, id, std::move(payload)});
  };
  m_audio->on_call_returned = [this] { Pump(); };
  if (with_gui) m_gui = GuiInstance::CreateIfOffered(plugin, *m_pins);
  if (m_gui) {
    m_gui->on_send_to_audio = [this](int32_t id, std::vector<uint8_t> payload) {
      m_queue.push_back({true, id, std::move(payload)});
    };
    m_gui->on_call_returned = [this] { Pump(); };
  }
}

Session::~Session() {
  // The halves go first, GUI then audio, with nothing left to deliver.
  m_queue.clear();
  if (m_gui) m_gui->on_call_returned = nullptr;
  m_audio->on_call_returned = nullptr;
  m_gui.reset();
  m_pins->on_change = nullptr;
  m_audio.reset();
}

void Session::Open() {
  if (m_gui) m_gui->Open();
  m_audio->Open();
  Pump();
}

void Session::SetPin(int index, const PinValue &value) {
  if (!m_pins->Has(index)) throw HostError("no pin " + std::to_string(index));
  m_pins->Set(index, value);
  Pump();
}

void Session::PinStoreChanged(int index) {
  const PinDescription &pin = m_pins->Pin(index);
  if (pin.audio_number >= 0 && pin.IsInput()) {
    PinValue v;
    v.bits = m_pins->Bits(index);
    m_audio->SetPinValue(pin, v);
  }
  // Reported from within the write: the GUI half's guards rely on it. A GUI
  // half not yet open reads every pin as it opens.
  if (m_gui && m_gui->Now() == Stage::Open) m_gui->PinChanged(index);
}

void Session::ScheduleMidiIn(int32_t message, uint32_t clock) {
  if (m_midi_in < 0) throw HostError("the module has no MIDI input");
  m_audio->ScheduleMidi(m_midi_in, message, clock);
}

void Session::RunTo(uint32_t clock) {
  while (m_audio->Clock() < clock) {
    const uint32_t n = std::min<uint32_t>(clock - m_audio->Clock(), m_audio->BlockSize());
    m_audio->RunBlock(static_cast<int>(n));
  }
  m_audio->DeliverDue();
  Pump();
}

void Session::Pump() {
  if (m_pumping) return;
  m_pumping = true;
  while (!m_queue.empty() && !m_audio->InCall() && !(m_gui && m_gui->InCall())) {
    // What the GUI half sends while it opens waits for the audio half to open.
    if (m_queue.front().to_audio && m_audio->Now() != Stage::Open) break;
    Message m = std::move(m_queue.front());
    m_queue.pop_front();
    if (m.to_audio) {
      m_audio->ReceiveFromGui(m.id, m.payload);
    } else if (m_gui) {
      m_gui->ReceiveFromAudio(m.id, m.payload);
    }  // else no GUI half to receive it: dropped
  }
  m_pumping = false;
}

}  // namespace semhost
