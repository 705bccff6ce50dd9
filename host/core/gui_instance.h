// One GUI-side half running in the host: its record, the GUI callback served
// from the instance's pin store, and mouse capture per context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/call_order.h"
#include "host/core/host_threads.h"
#include "host/core/pin_store.h"
#include "host/core/plugin.h"
#include "host/core/settings.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

// A GUI callback the host records without giving it a meaning.
struct GuiHostRequest {
  int32_t opcode;
  int32_t index;
  int32_t value;
};

class GuiInstance {
 public:
  // makeModule(kind 2); see CreateIfOffered for plug-ins without a GUI half.
  // Throws HostError for a record that is not a GUI record.
  GuiInstance(const Plugin &plugin, PinStore &pins);
  // Null when the plug-in offers no GUI half; other faults still throw.
  static std::unique_ptr<GuiInstance> CreateIfOffered(const Plugin &plugin, PinStore &pins);
  ~GuiInstance();  // GUIOP_CLOSE, unless it was sent
  GuiInstance(const GuiInstance &) = delete;
  GuiInstance &operator=(const GuiInstance &) = delete;

  GuiRecord *Record() const { return m_record; }  // null once closed
  Stage Now() const { return m_order.Now(); }
  // Any dispatcher call, checked against the call order first: one out of
  // order (GUIOP_OPEN twice, anything after GUIOP_CLOSE, mouse, pin and
  // message opcodes before GUIOP_OPEN, closing from within a call) throws
  // HostError, unsent.
  se_result_t Dispatch(int32_t opcode, int32_t index, int32_t value, void *ptr, int32_t opt);
  bool InCall() const { return m_depth > 0; }
  uint64_t Calls() const { return m_calls; }  // dispatcher calls made
  // The thread its calls belong to once bound (host_threads.h).
  ThreadOwner &Owner() { return m_owner; }

  void Open() { Dispatch(GUIOP_OPEN, 1, 0, nullptr, 0); }
  // Mouse events on a panel of width x height; `flags` carries the modifier
  // bits (GUI_MOUSE_SHIFT, GUI_MOUSE_CTRL).
  void MouseDown(int x, int y, int flags) { Mouse(GUIOP_MOUSE_DOWN, x, y, flags); }
  void MouseUp(int x, int y, int flags) { Mouse(GUIOP_MOUSE_UP, x, y, flags); }
  void MouseMove(int x, int y, int flags) { Mouse(GUIOP_MOUSE_MOVE, x, y, flags); }
  void Mouse(int32_t opcode, int x, int y, int flags);
  void SetPanelSize(int width, int height) { m_context = {width, height}; }
  const GuiMouseContext &Context() const { return m_context; }
  bool HasCapture() const;

  // Tells the GUI half that a pin changed (GUIOP_PIN_CHANGED).
  void PinChanged(int index) { Dispatch(GUIOP_PIN_CHANGED, index, 0, nullptr, 0); }
  void ReceiveFromAudio(int32_t id, const std::vector<uint8_t> &payload);

  const std::vector<GuiHostRequest> &OtherRequests() const { return m_other_requests; }

  // Where GUIHOST_SEND_TO_AUDIO goes, during the call: the sender's `bytes`
  // at `data` are to be copied before it returns.
  std::function<void(int32_t id, const void *data, int32_t bytes)> on_send_to_audio;
  // Called after each call into the GUI half has returned.
  std::function<void()> on_call_returned;

  se_result_t OnCallback(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt);

 private:
  struct NotOffered {};
  // Why the GUI half may not make this callback now, or empty (module_call_faults.h).
  std::string CallbackFault(int32_t opcode, int32_t index, int32_t value, void *ptr) const;

  PinStore &m_pins;
  int32_t m_handle = 0;
  GuiRecord *m_record = nullptr;
  int m_depth = 0;
  uint64_t m_calls = 0;
  CallOrder m_order;
  GuiMouseContext m_context{kDefaultPanelSize.width, kDefaultPanelSize.height};
  std::map<const void *, bool> m_capture;  // per context: held by this half
  std::vector<GuiHostRequest> m_other_requests;
  std::string m_text_out;  // GUIHOST_GET_PIN_TEXT's answer lives here until the next
  ThreadOwner m_owner;
};

}  // namespace semhost
