#include "host/core/gui_instance.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/core/fpu_state.h"
#include "host/core/handle_table.h"
#include "host/core/host_error.h"
#include "host/core/module_call_faults.h"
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

// The GUI half's callback opcodes: their names, whether they name a pin of
// the store, and whether they need a pointer (for GUIHOST_GET_PIN_WIDE_TEXT:
// once it gives a count).
struct GuiCallbackRule {
  int32_t opcode;
  const char *name;
  bool names_pin, needs_ptr;
};
const GuiCallbackRule kGuiCallbacks[] = {
    {GUIHOST_SEND_TO_AUDIO, "GUIHOST_SEND_TO_AUDIO", false, false},
    {GUIHOST_3, "GUIHOST_3", false, false},
    {GUIHOST_SET_PIN_TEXT, "GUIHOST_SET_PIN_TEXT", true, true},
    {GUIHOST_GET_PIN_TEXT, "GUIHOST_GET_PIN_TEXT", true, false},
    {GUIHOST_8, "GUIHOST_8", false, false},
    {GUIHOST_11, "GUIHOST_11", false, false},
    {GUIHOST_12, "GUIHOST_12", false, false},
    {GUIHOST_13, "GUIHOST_13", false, false},
    {GUIHOST_GET_PIN_VALUE, "GUIHOST_GET_PIN_VALUE", true, true},
    {GUIHOST_SET_PIN_VALUE, "GUIHOST_SET_PIN_VALUE", true, false},
    {GUIHOST_GET_PIN_WIDE_TEXT, "GUIHOST_GET_PIN_WIDE_TEXT", true, false},
    {GUIHOST_SET_CAPTURE, "GUIHOST_SET_CAPTURE", false, true},
    {GUIHOST_RELEASE_CAPTURE, "GUIHOST_RELEASE_CAPTURE", false, true},
    {GUIHOST_GET_CAPTURE, "GUIHOST_GET_CAPTURE", false, true},
};

const GuiCallbackRule *GuiCallback(int32_t opcode) {
  for (const auto &r : kGuiCallbacks)
    if (r.opcode == opcode) return &r;
  return nullptr;
}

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

// The GUI half's callbacks held to the call order the other way round
// (se_abi.h): its own opcodes only, from within a call the host makes into
// it, never after GUIOP_CLOSE; pins the store holds; the pointers a call
// needs, and for the capture calls a mouse context the host handed over.
std::string GuiInstance::CallbackFault(int32_t opcode, int32_t index, int32_t value, void *ptr) const {
  const GuiCallbackRule *rule = GuiCallback(opcode);
  if (!rule) return "the GUI half made callback opcode " + std::to_string(opcode) + ", which is none of the GUI half's";
  const auto call = [&] { return std::string("the GUI half's ") + rule->name; };
  if (m_order.Now() == Stage::Closed) return call() + " came after GUIOP_CLOSE: the half is gone";
  if (m_depth == 0 && m_order.Now() != Stage::Making)
    return call() + " came outside any call the host made into the half";
  if (rule->names_pin && !m_pins.Has(index))
    return call() + " named pin " + std::to_string(index) + "; the module has " + std::to_string(m_pins.Size()) +
           " pins";
  const bool needs_ptr = rule->needs_ptr || (opcode == GUIHOST_GET_PIN_WIDE_TEXT && value > 0) ||
                         (opcode == GUIHOST_SEND_TO_AUDIO && index > 0);
  if (needs_ptr && !ptr) return call() + " gave a null pointer";
  if (opcode == GUIHOST_SEND_TO_AUDIO && index < 0) return call() + " gave a negative size " + std::to_string(index);
  if ((opcode == GUIHOST_SET_CAPTURE || opcode == GUIHOST_RELEASE_CAPTURE || opcode == GUIHOST_GET_CAPTURE) &&
      ptr != &m_context)
    return call() + " named a mouse context the host never handed over";
  return {};
}

se_result_t GuiInstance::OnCallback(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
  const std::string fault = CallbackFault(opcode, index, value, ptr);
  if (!fault.empty()) NoteModuleCallFault(fault);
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
