/*
 * Connects the host's C-style interface to a C++ GUI object. Calls from the host enter through the
 * dispatcher stored in the object's record, and Dispatch turns each opcode into a virtual method
 * call. Calls to the host go the other way through CallHost, which hands over the same record; the
 * mouse capture helpers and pin accessors are built on it. GetPin hands out one shared reference,
 * so its result is for immediate use.
 */
#include "SEGUI_base.h"

#include <cstring>
#include <vector>

#include "se_contract.h"
#include "se_fpu.h"

namespace {

// Each GetPin call retargets this object, whichever GUI half makes it, so a pointer kept across a
// second call would name the later pin.
GuiPinRef g_pin_ref;  // shared by every GUI half of the library

se_result_t SE_CDECL GuiDispatcherEntry(void *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                        int32_t opt) noexcept {
  const se_fpu::Guard fpu;  // mouse positions and pin values are computed here too
  try {
    return GuiFromRecord(record)->Dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    // An exception must not unwind into the host, so it ends here and gives the same result as an
    // unknown opcode.
    return 0;
  }
}

}  // namespace

SEGUI_base::SEGUI_base(SeHostCallback host_callback, int32_t host_handle) : m_host_callback(host_callback) {
  // Has to come before the assignments below, which it would otherwise wipe out.
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = SE_GUI_MAGIC;
  m_record.version = 1;
  m_record.dispatcher = &GuiDispatcherEntry;
  m_record.host_handle = host_handle;
  m_record.object = this;
}

SEGUI_base::~SEGUI_base() = default;

// These defaults do nothing, so a derived class overrides just the events it handles.
void SEGUI_base::Open(bool) {}
void SEGUI_base::Close() {}
void SEGUI_base::GuiOp2(int, void *) {}
void SEGUI_base::MouseDown(void *, int, GuiPoint) {}
void SEGUI_base::MouseUp(void *, int, GuiPoint) {}
void SEGUI_base::MouseMove(void *, int, GuiPoint) {}
void SEGUI_base::GuiOp8(void *) {}
void SEGUI_base::GuiOp9(void *) {}
bool SEGUI_base::GuiOp10() { return false; }
void SEGUI_base::GuiOp11(int) {}
void SEGUI_base::GuiOp12(int) {}
void SEGUI_base::ReceiveFromAudio(int, int, void *) {}
void SEGUI_base::PinChanged(GuiPinRef *) {}

se_result_t SEGUI_base::Dispatch(int opcode, int index, int value, void *ptr, int opt) {
  switch (static_cast<uint32_t>(opcode)) {
    case GUIOP_OPEN:
      Open(index == 1);
      return 0;
    case GUIOP_CLOSE:
      Close();
      // No member may be touched after this, hence the constant result.
      delete this;
      return 1;
    case GUIOP_2:
      GuiOp2(index, ptr);
      return 0;
    case GUIOP_MOUSE_DOWN:
      // For the mouse opcodes, index carries x, value carries y and opt the flags.
      MouseDown(ptr, opt, GuiPoint{index, value});
      return 0;
    case GUIOP_MOUSE_UP:
      MouseUp(ptr, opt, GuiPoint{index, value});
      return 0;
    case GUIOP_MOUSE_MOVE:
      MouseMove(ptr, opt, GuiPoint{index, value});
      return 0;
    case GUIOP_FROM_AUDIO:
      // The order swaps here: the id comes from value and the size from index, matching how
      // Module::SendToGui fills them.
      ReceiveFromAudio(value, index, ptr);
      return 0;
    case GUIOP_PIN_CHANGED: {
      // A handler can call GetPin for other pins without changing the reference it was given.
      GuiPinRef pin{index, this};  // this call's own reference
      PinChanged(&pin);
      return 0;
    }
    case GUIOP_8:
      GuiOp8(ptr);
      return 0;
    case GUIOP_9:
      GuiOp9(ptr);
      return 0;
    case GUIOP_10:
      return GuiOp10() ? 1 : 0;
    case GUIOP_11:
      GuiOp11(index);
      return 0;
    case GUIOP_12:
      GuiOp12(index);
      return 0;
    default:
      return 0;
  }
}

se_result_t SEGUI_base::CallHost(int opcode, int index, int value, void *ptr, float opt) {
  SE_CONTRACT(m_host_callback != nullptr, "seaudioMaster");
  // Without a callback the result reads as 0, which HasMouseCapture takes as no capture and
  // GetText as empty text.
  if (!m_host_callback) return 0;
  return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

se_result_t SEGUI_base::CallHost8(int index, int value, void *ptr) {
  return CallHost(GUIHOST_8, index, value, ptr, 0.0f);
}

se_result_t SEGUI_base::CaptureMouse(void *context) { return CallHost(GUIHOST_SET_CAPTURE, 0, 0, context, 0.0f); }

se_result_t SEGUI_base::ReleaseMouse(void *context) { return CallHost(GUIHOST_RELEASE_CAPTURE, 0, 0, context, 0.0f); }

bool SEGUI_base::HasMouseCapture(void *context) { return CallHost(GUIHOST_GET_CAPTURE, 0, 0, context, 0.0f) != 0; }

GuiPinRef *SEGUI_base::GetPin(int index) {
  g_pin_ref.index = index;
  g_pin_ref.module = this;
  return &g_pin_ref;
}

// --- GuiPinRef ---------------------------------------------------------------

int32_t GuiPinRef::GetInt() {
  int32_t cell;  // the host writes all 32 bits
  module->CallHost(GUIHOST_GET_PIN_VALUE, index, 0, &cell, 0.0f);
  return cell;
}

float GuiPinRef::GetFloat() {
  uint32_t cell;
  module->CallHost(GUIHOST_GET_PIN_VALUE, index, 0, &cell, 0.0f);
  float v;
  // Copies the bits without converting them: a cell of 0x3F800000 becomes 1.0f.
  std::memcpy(&v, &cell, sizeof v);
  return v;
}

void GuiPinRef::SetInt(int32_t v) { module->CallHost(GUIHOST_SET_PIN_VALUE, index, v, nullptr, 0.0f); }

// Shares its opcode with SetInt; the float travels in the last argument and the integer slot stays
// 0.
void GuiPinRef::SetFloat(float v) { module->CallHost(GUIHOST_SET_PIN_VALUE, index, 0, nullptr, v); }

void GuiPinRef::SetText(const std::string &s) {
  module->CallHost(GUIHOST_SET_PIN_TEXT, index, 0, const_cast<char *>(s.c_str()), 0.0f);
}

std::string GuiPinRef::GetText() {
  const auto *text = reinterpret_cast<const char *>(module->CallHost(GUIHOST_GET_PIN_TEXT, index, 0, nullptr, 0.0f));
  // Copies the host's text at once, so the caller's string does not depend on the host's buffer.
  return text ? std::string(text) : std::string();
}

std::u16string GuiPinRef::GetWideText() {
  // The first call passes no buffer and gets the size; the second fills a buffer of that many
  // units.
  const se_result_t n = module->CallHost(GUIHOST_GET_PIN_WIDE_TEXT, index, 0, nullptr, 0.0f);
  if (n <= 0) return {};
  std::vector<char16_t> buffer(static_cast<size_t>(n));
  module->CallHost(GUIHOST_GET_PIN_WIDE_TEXT, index, static_cast<int>(n), buffer.data(), 0.0f);
  size_t length = 0;
  while (length < buffer.size() && buffer[length] != 0) ++length;
  // Cuts at the first zero unit: a size of 6 holding "abc" and a terminator gives length 3. The
  // scan also stops at the buffer's end if there is no terminator.
  return std::u16string(buffer.data(), length);
}
