#include "host/core/session.h"

#include <algorithm>

#include "host/core/host_error.h"
#include "host/core/payload.h"

namespace semhost {

namespace {
// Rounds of "audio takes, then UI takes" one Pump makes at most: halves that
// answer each other forever go on at the next call instead of hanging it.
constexpr int kPumpRounds = 64;
}  // namespace

Session::Session(const Plugin &plugin, const HostConfig &config, bool with_gui, HostThreads *threads)
    : m_threads(threads) {
  if (!m_threads) {
    Make(plugin, config, with_gui);
    return;
  }
  m_to_audio = std::make_unique<SpscRing<Crossing, kRing>>();
  m_to_gui = std::make_unique<SpscRing<Crossing, kRing>>();
  m_threads->ui.Run([&] {
    Make(plugin, config, with_gui);
    m_audio->Owner().Bind(m_threads->ui.Id());
    if (m_gui) m_gui->Owner().Bind(m_threads->ui.Id());
  });
}

void Session::Make(const Plugin &plugin, const HostConfig &config, bool with_gui) {
  m_audio = std::make_unique<AudioInstance>(plugin, config);
  m_pins = std::make_unique<PinStore>(m_audio->Pins());
  for (const auto &p : m_audio->Pins()) {
    if (p.audio_number >= 0 && p.data_type == DT_MIDI_STREAM && p.direction == DR_INPUT) {
      m_midi_in = p.audio_number;
      break;
    }
  }
  m_pins->on_change = [this](int index) { PinStoreChanged(index); };
  if (m_threads) {
    m_audio->on_send_to_gui = [this](int32_t id, const void *data, int32_t bytes) {
      Push(*m_to_gui, MessageCrossing(id, data, bytes, m_audio->SampleClockNow()));
    };
  } else {
    m_audio->on_send_to_gui = [this](int32_t id, const void *data, int32_t bytes) {
      m_queue.push_back({false, id, CopyPayload(data, bytes)});
    };
    m_audio->on_call_returned = [this] { PumpOneThread(); };
  }
  if (with_gui) MakeGui(plugin);
}

void Session::MakeGui(const Plugin &plugin) {
  m_gui = GuiInstance::CreateIfOffered(plugin, *m_pins);
  if (!m_gui) return;
  if (m_threads) {
    m_gui->on_send_to_audio = [this](int32_t id, const void *data, int32_t bytes) {
      Push(*m_to_audio, MessageCrossing(id, data, bytes, m_due.load(std::memory_order_relaxed)));
    };
  } else {
    m_gui->on_send_to_audio = [this](int32_t id, const void *data, int32_t bytes) {
      m_queue.push_back({true, id, CopyPayload(data, bytes)});
    };
    m_gui->on_call_returned = [this] { PumpOneThread(); };
  }
}

void Session::Push(SpscRing<Crossing, kRing> &ring, const Crossing &c) {
  if (!ring.Push(c)) m_dropped.fetch_add(1, std::memory_order_relaxed);
}

Crossing Session::MessageCrossing(int32_t id, const void *data, int32_t bytes, uint32_t clock) {
  PayloadWords words(data, bytes);
  Crossing c;
  c.clock = clock;
  c.id = id;
  c.size = words.Size();
  if (words.Pointer()) std::copy_n(static_cast<const int32_t *>(words.Pointer()), 4, c.words);
  return c;
}

Session::~Session() {
  if (!m_threads) {
    Unmake();
    return;
  }
  try {
    // Closing belongs to the UI side: the audio half comes back first.
    m_threads->ui.Run([&] {
      m_audio->Owner().Bind(m_threads->ui.Id());
      m_audio_moved = false;
      Unmake();
    });
  } catch (...) {
    // A half that throws while closing is left as it is.
  }
}

void Session::Unmake() {
  // The halves go first, GUI then audio, with nothing left to deliver.
  m_queue.clear();
  if (m_gui) m_gui->on_call_returned = nullptr;
  m_audio->on_call_returned = nullptr;
  m_gui.reset();
  m_pins->on_change = nullptr;
  m_audio.reset();
}

void Session::OnUi(const std::function<void()> &job) {
  if (m_threads)
    m_threads->ui.Run(job);
  else
    job();
}

void Session::OnAudio(const std::function<void()> &job) {
  if (!m_threads)
    job();
  else if (m_audio_moved)
    m_threads->audio.Run(job);
  else
    m_threads->ui.Run(job);
}

void Session::UiOpen() {
  if (m_gui) m_gui->Open();
  m_audio->Open();
}

void Session::ReopenGui(const Plugin &plugin) {
  if (!m_gui) return;
  OnUi([&] {
    // What the audio half sent before the close reaches the half it was sent to.
    if (m_threads)
      UiTake(UINT32_MAX);
    else
      PumpOneThread();
    m_gui.reset();
    MakeGui(plugin);
    if (!m_gui) throw HostError("the module offered no GUI half the second time");
    if (m_threads) m_gui->Owner().Bind(m_threads->ui.Id());
    m_gui->Open();
  });
  Pump();
}

void Session::Open() {
  OnUi([&] {
    UiOpen();
    if (m_threads) {
      m_audio->Owner().Bind(m_threads->audio.Id());
      m_audio_moved = true;
    }
  });
  Pump();
}

void Session::UiSetPin(int index, const PinValue &value) {
  if (!m_pins->Has(index)) throw HostError("no pin " + std::to_string(index));
  m_pins->Set(index, value);
}

void Session::SetPin(int index, const PinValue &value) {
  UiSetDue(m_audio->Clock());
  OnUi([&] { UiSetPin(index, value); });
  Pump();
}

void Session::UiMouse(int32_t opcode, int x, int y, int flags) {
  if (!m_gui) throw HostError("the module has no GUI half");
  m_gui->Mouse(opcode, x, y, flags);
}

void Session::Mouse(int32_t opcode, int x, int y, int flags) {
  UiSetDue(m_audio->Clock());
  OnUi([&] { UiMouse(opcode, x, y, flags); });
  Pump();
}

void Session::SetPanelSize(int width, int height) {
  if (m_gui) OnUi([&] { m_gui->SetPanelSize(width, height); });
}

void Session::PinStoreChanged(int index) {
  const PinDescription &pin = m_pins->Pin(index);
  if (pin.audio_number >= 0 && pin.IsInput()) {
    if (m_audio_moved) {
      // The audio thread's now: it takes the value at its next block.
      Crossing c;
      c.kind = Crossing::Pin;
      c.clock = m_due.load(std::memory_order_relaxed);
      c.id = index;
      c.bits = m_pins->Bits(index);
      Push(*m_to_audio, c);
    } else {
      PinValue v;
      v.bits = m_pins->Bits(index);
      m_audio->SetPinValue(pin, v);
    }
  }
  // Reported from within the write: the GUI half's guards rely on it. A GUI
  // half not yet open reads every pin as it opens.
  if (m_gui && m_gui->Now() == Stage::Open) m_gui->PinChanged(index);
}

void Session::ScheduleMidiIn(int32_t message, uint32_t clock) {
  if (m_midi_in < 0) throw HostError("the module has no MIDI input");
  OnAudio([&] { m_audio->ScheduleMidi(m_midi_in, message, clock); });
}

void Session::RunTo(uint32_t clock) {
  while (m_audio->Clock() < clock) {
    const uint32_t n = std::min<uint32_t>(clock - m_audio->Clock(), m_audio->BlockSize());
    if (!m_threads) {
      m_audio->RunBlock(static_cast<int>(n));
      continue;
    }
    // The block, then what it sent the GUI half, taken before the next.
    m_threads->audio.Run([&] { AudioBlock(static_cast<int>(n)); });
    if (!m_to_gui->Empty()) m_threads->ui.Run([&] { UiTake(UINT32_MAX); });
  }
  OnAudio([&] {
    if (m_threads) TakeOnAudio(m_audio->Clock());
    m_audio->DeliverDue();
  });
  Pump();
}

void Session::AudioBlock(int count) {
  TakeOnAudio(m_audio->Clock());
  m_audio->RunBlock(count);
  m_audio_clock.store(m_audio->Clock(), std::memory_order_release);
}

void Session::AudioTake() { TakeOnAudio(m_audio->Clock()); }

void Session::Pump() {
  if (!m_threads) {
    PumpOneThread();
    return;
  }
  // Lockstep: what either half sends now is due now.
  for (int round = 0; round < kPumpRounds; ++round) {
    if (!m_to_audio->Empty()) OnAudio([&] { TakeOnAudio(m_audio->Clock()); });
    if (m_to_gui->Empty()) break;
    UiSetDue(m_audio->Clock());
    m_threads->ui.Run([&] { UiTake(UINT32_MAX); });
    if (m_to_audio->Empty()) break;
  }
}

void Session::TakeOnAudio(uint32_t by) {
  // What the GUI half sends while it opens waits for the audio half to open.
  if (!m_to_audio || m_audio->Now() != Stage::Open) return;
  const auto &pins = m_audio->Pins();
  for (Crossing c; m_to_audio->Front() && m_to_audio->Front()->clock <= by;) {
    m_to_audio->Pop(c);
    if (c.kind == Crossing::Pin) {
      if (c.id >= 0 && static_cast<size_t>(c.id) < pins.size())
        m_audio->SetPinValue(pins[static_cast<size_t>(c.id)], PinValue::OfInt(c.bits));
      continue;
    }
    PayloadWords words(c.words, c.size);
    m_audio->Dispatch(MOD_GUI_MESSAGE, words.Size(), c.id, words.Pointer(), 0.0f);
  }
}

void Session::UiTake(uint32_t before) {
  if (!m_to_gui) return;  // without threads, nothing waits
  for (Crossing c; m_to_gui->Front() && (before == UINT32_MAX || m_to_gui->Front()->clock < before);) {
    m_to_gui->Pop(c);
    if (!m_gui) continue;  // no GUI half to receive it: dropped
    PayloadWords words(c.words, c.size);
    m_gui->Dispatch(GUIOP_FROM_AUDIO, words.Size(), c.id, words.Pointer(), 0);
  }
}

void Session::PumpOneThread() {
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
