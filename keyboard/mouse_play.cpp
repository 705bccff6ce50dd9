// Playing the keyboard with the mouse: press and release, glide from key to
// key, and dragging the wheels (and two controllers in "CC Mode").
#include <algorithm>

#include "keyboard/GuiModule.h"
#include "keyboard/kb_protocol.h"

namespace {

enum MouseMode { kModBend = 0, kModOnly = 1, kBendOnly = 2, kOff = 3, kCcMode = 4 };

// Values outside the list act like their nearest sensible neighbour.
int EffectiveMouseMode(int16_t pin_value) {
  if (pin_value > kCcMode) return kModBend;
  if (pin_value < 0) return kModOnly;
  return pin_value;
}

constexpr int kShiftFlag = GUI_MOUSE_SHIFT;  // holds the pitch bend still
constexpr int kCtrlFlag = GUI_MOUSE_CTRL;    // holds the mod wheel still

const GuiMouseContext &Panel(void *context) { return *static_cast<const GuiMouseContext *>(context); }

bool IsKeyPin(int pin) { return pin >= PN_KEY_C && pin <= PN_KEY_B; }

}  // namespace

float GuiModule::PressLevel(int key_pin) { return m_stickyKeys && GetPin(key_pin)->GetFloat() > 0.1f ? 0.0f : 1.0f; }

void GuiModule::MouseDown(void *context, int, GuiPoint point) {
  if (m_mode <= 0 || !context) return;
  const GuiMouseContext &panel = Panel(context);
  // A press the host reports outside the panel plays nothing.
  if (point.x < 0 || point.x >= panel.width) return;
  const int key = KeyAtPosition(point.x, point.y, panel.height, panel.width);
  if (!IsKeyPin(key)) return;
  m_currentKey = key;
  CaptureMouse(context);
  GetPin(key)->SetFloat(PressLevel(key));
  m_pressX = point.x;
  m_pressY = point.y;
}

void GuiModule::MouseUp(void *context, int, GuiPoint) {
  if (m_mode > 0) {
    if (!m_stickyKeys && IsKeyPin(m_currentKey)) GetPin(m_currentKey)->SetFloat(0.0f);
    GetPin(PN_MOD_WHEEL)->SetFloat(0.0f);
    GetPin(PN_PITCH_BEND)->SetFloat(0.5f);
    if (EffectiveMouseMode(m_mouseMode) == kCcMode) {
      SendController(0.0, m_yController);
      SendController(0.5, m_xController);
    }
  }
  ReleaseMouse(context);
}

void GuiModule::MouseMove(void *context, int flags, GuiPoint point) {
  if (!context || !HasMouseCapture(context)) return;
  const GuiMouseContext &panel = Panel(context);

  if (m_scrollEnable) {
    if (point.x < 0 || point.x >= panel.width) return;
    const int key = KeyAtPosition(point.x, point.y, panel.height, panel.width);
    if (!IsKeyPin(key) || key == m_currentKey) return;
    if (IsKeyPin(m_currentKey)) GetPin(m_currentKey)->SetFloat(0.0f);
    GetPin(key)->SetFloat(1.0f);
    m_currentKey = key;
    return;
  }

  const int mode = EffectiveMouseMode(m_mouseMode);
  const bool cc_mode = mode == kCcMode;
  const bool vertical = mode == kModBend || mode == kModOnly || cc_mode;
  const bool horizontal = mode == kModBend || mode == kBendOnly || cc_mode;
  // Controllers go out instead of KBMSG_MOD_WHEEL and KBMSG_PITCH_BEND.
  const RaisedFlag updating(m_updatingPins, cc_mode);

  if (point.y != m_pressY && vertical && !(flags & kCtrlFlag)) {
    // Distances in floating point: host coordinates can be any 32-bit values.
    const double f = std::clamp((static_cast<double>(m_pressY) - point.y) / m_sensitivity, 0.0, 1.0);
    GetPin(PN_MOD_WHEEL)->SetFloat(static_cast<float>(f));
    if (cc_mode) SendController(f, m_yController);
  }
  if (point.x != m_pressX && horizontal && !(flags & kShiftFlag)) {
    const double g = std::clamp((static_cast<double>(m_pressX) - point.x) / m_sensitivity + 0.5, 0.0, 1.0);
    GetPin(PN_PITCH_BEND)->SetFloat(static_cast<float>(1.0 - g));
    if (cc_mode) SendController(g, m_xController);
  }
}
