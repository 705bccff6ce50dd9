// Base of every GUI-side module half: owns the GUI record, routes host
// requests to virtual operations and wraps the GUI host callback.
#pragma once

#include <cstdint>
#include <string>

#include "se_abi.h"

class SEGUI_base;

// A position inside the module's panel area.
struct GuiPoint {
  int32_t x;
  int32_t y;
};

// A pin of the module, reached through the host; it holds no value itself.
struct GuiPinRef {
  int32_t index;       // index in the module's list of pin descriptions
  SEGUI_base *module;  // the GUI half whose pin it is

  int32_t GetInt();
  float GetFloat();
  void SetInt(int32_t v);
  void SetFloat(float v);
  void SetText(const std::string &s);
  std::string GetText();
  std::u16string GetWideText();
};

class SEGUI_base {
 public:
  SEGUI_base(SeHostCallback host_callback, int32_t host_handle);
  virtual ~SEGUI_base();
  SEGUI_base(const SEGUI_base &) = delete;
  SEGUI_base &operator=(const SEGUI_base &) = delete;

  // --- virtual operations, in table order --------------------------------
  virtual se_result_t Dispatch(int opcode, int index, int value, void *ptr, int opt);
  virtual void Open(bool flag);
  virtual void Close();
  virtual void GuiOp2(int index, void *ptr);
  virtual void MouseDown(void *context, int flags, GuiPoint point);
  virtual void MouseUp(void *context, int flags, GuiPoint point);
  virtual void MouseMove(void *context, int flags, GuiPoint point);
  virtual void GuiOp8(void *ptr);
  virtual void GuiOp9(void *ptr);
  virtual bool GuiOp10();
  virtual void GuiOp11(int index);
  virtual void GuiOp12(int index);
  virtual void ReceiveFromAudio(int id, int size, void *data);
  virtual void PinChanged(GuiPinRef *pin);

  // --- host-callback wrappers ------------------------------------------------
  se_result_t CallHost(int opcode, int index, int value, void *ptr, float opt);
  se_result_t CallHost8(int index, int value, void *ptr);
  se_result_t CaptureMouse(void *context);
  se_result_t ReleaseMouse(void *context);
  bool HasMouseCapture(void *context);

  // The library's one shared pin reference, rewritten by every call: use the
  // result with exactly one accessor, at once.
  GuiPinRef *GetPin(int index);

  GuiRecord *Record() { return &m_record; }
  const GuiRecord *Record() const { return &m_record; }

 protected:
  SeHostCallback m_host_callback;  // seaudioMaster
  GuiRecord m_record;
};

inline SEGUI_base *GuiFromRecord(void *record) {
  return static_cast<SEGUI_base *>(static_cast<GuiRecord *>(record)->object);
}
