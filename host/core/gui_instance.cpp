#include "host/core/gui_instance.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/core/fpu_state.h"
#include "host/core/handle_table.h"
#include "host/core/host_error.h"
#include "host/core/payload.h"

namespace semhost {

namespace {

HandleTable<GuiInstance> &Instances() {
  static HandleTable<GuiInstance> table;
  return table;
}

// A GUI-side call may come from within the half's own callback (a pin it
// writes is reported back at once); closing may not. Open and close first.
const CallRule kGuiCalls[] = {
    {GUIOP_OPEN, "GUIOP_OPEN", Needs::NotOpen, true},
    {GUIOP_CLOSE, "GUIOP_CLOSE", Needs::Any, false},
    {GUIOP_MOUSE_DOWN, "GUIOP_MOUSE_DOWN", Needs::Open, true},
    {GUIOP_MOUSE_UP, "GUIOP_MOUSE_UP", Needs::Open, true},
    {GUIOP_MOUSE_MOVE, "GUIOP_MOUSE_MOVE", Needs::Open, true},
    {GUIOP_FROM_AUDIO, "GUIOP_FROM_AUDIO", Needs::Open, true},
    {GUIOP_PIN_CHANGED, "GUIOP_PIN_CHANGED", Needs::Open, true},
};

se_result_t SE_CDECL GuiHostCallback(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                     float opt) noexcept {
  GuiInstance *instance = Instances().Owner<GuiRecord>(record);
  if (!instance) return 0;
  try {
    return instance->OnCallback(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

}  // namespace

GuiInstance::GuiInstance(const Plugin &plugin, PinStore &pins)
    : m_pins(pins),
      m_order("GUI-side", kGuiCalls, static_cast<int>(std::size(kGuiCalls)), {-1, nullptr, Needs::Any, true}) {
  m_handle = Instances().Add(this);
  // The constructor may already call the host, before the record is known.
  void *record = plugin.MakeHalf(SE_KIND_GUI, &GuiHostCallback, m_handle);
  if (!record) {
    Instances().Remove(m_handle);
    throw NotOffered{};
  }
  m_record = static_cast<GuiRecord *>(record);
  if (m_record->magic != SE_GUI_MAGIC) {
    Instances().Remove(m_handle);
    throw HostError("'" + plugin.Path() + "' returned a record that is not a GUI record");
  }
  m_order.Made();
}

std::unique_ptr<GuiInstance> GuiInstance::CreateIfOffered(const Plugin &plugin, PinStore &pins) {
  try {
    return std::make_unique<GuiInstance>(plugin, pins);
  } catch (const NotOffered &) {
    return nullptr;
  }
}

GuiInstance::~GuiInstance() {
  on_call_returned = nullptr;
  try {
    if (m_order.Now() != Stage::Closed) Dispatch(GUIOP_CLOSE, 0, 0, nullptr, 0);
  } catch (const HostError &) {
    // Destroyed from within its own call: closing now would pull the object
    // from under the module, so it is left to the process's end.
  }
  Instances().Remove(m_handle);
}

se_result_t GuiInstance::Dispatch(int32_t opcode, int32_t index, int32_t value, void *ptr, int32_t opt) {
  SEMHOST_ASSERT_OWNER(m_owner);
  m_order.Check(m_order.Rule(opcode), m_depth);
  m_order.Starting(opcode);
  ++m_calls;
  se_result_t r;
  {
    const FpuTrialCall fpu("a GUI dispatcher call");
    ++m_depth;
    r = m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
    --m_depth;
  }
  m_order.Returned(opcode);
  if (m_order.Now() == Stage::Closed) m_record = nullptr;
  if (m_depth == 0 && on_call_returned) on_call_returned();
  return r;
}

void GuiInstance::Mouse(int32_t opcode, int x, int y, int flags) { Dispatch(opcode, x, y, &m_context, flags); }

bool GuiInstance::HasCapture() const {
  const auto it = m_capture.find(&m_context);
  return it != m_capture.end() && it->second;
}

void GuiInstance::ReceiveFromAudio(int32_t id, const std::vector<uint8_t> &payload) {
  PayloadWords words(payload);
  Dispatch(GUIOP_FROM_AUDIO, words.Size(), id, words.Pointer(), 0);
}

se_result_t GuiInstance::OnCallback(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
  switch (opcode) {
    case GUIHOST_SEND_TO_AUDIO:
      if (on_send_to_audio) on_send_to_audio(value, ptr, index);
      return 0;
    case GUIHOST_SET_PIN_TEXT:
      if (m_pins.Has(index) && ptr) m_pins.SetText(index, static_cast<const char *>(ptr));
      return 0;
    case GUIHOST_GET_PIN_TEXT:
      if (!m_pins.Has(index)) return reinterpret_cast<se_result_t>("");
      m_text_out = m_pins.Text(index);
      return reinterpret_cast<se_result_t>(m_text_out.c_str());
    case GUIHOST_GET_PIN_VALUE: {
      const int32_t bits = m_pins.Has(index) ? m_pins.Bits(index) : 0;
      if (ptr) std::memcpy(ptr, &bits, sizeof bits);
      return 0;
    }
    case GUIHOST_SET_PIN_VALUE:
      // The change reaches the GUI half before this returns (through the store).
      m_pins.SetNumber(index, value, opt);
      return 0;
    case GUIHOST_GET_PIN_WIDE_TEXT: {
      const std::u16string text = m_pins.Has(index) ? m_pins.WideText(index) : std::u16string();
      const auto needed = static_cast<int32_t>(text.size() + 1);
      if (ptr && value > 0) {
        auto *out = static_cast<char16_t *>(ptr);
        const int32_t n = std::min(value - 1, needed - 1);
        std::memcpy(out, text.data(), static_cast<size_t>(n) * sizeof(char16_t));
        out[n] = 0;
      }
      return needed;
    }
    case GUIHOST_SET_CAPTURE:
      m_capture[ptr] = true;
      return 0;
    case GUIHOST_RELEASE_CAPTURE:
      m_capture[ptr] = false;
      return 0;
    case GUIHOST_GET_CAPTURE: {
      const auto it = m_capture.find(ptr);
      return it != m_capture.end() && it->second ? 1 : 0;
    }
    case GUIHOST_8:
    case GUIHOST_3:
    case GUIHOST_11:
    case GUIHOST_12:
    case GUIHOST_13:
    default:
      m_other_requests.push_back({opcode, index, value});
      return 0;
  }
}

}  // namespace semhost
