// Base of every audio-side module: owns the record the host calls through,
// turns host opcodes into virtual operations, builds pins and carries timed
// events.
#pragma once

#include <cstdint>
#include <cstring>

#include "SEPin.h"
#include "se_call_forms.h"
#include "se_abi.h"

// The member-pointer form a deliverable stores for its process function is
// chosen per deliverable at build time: 1002 is two words (code address,
// object adjustment), 0 is four words (code address, object adjustment and
// two words of virtual-base adjustment). Every adjustment word stays 0.
#ifndef SE_PROCESS_MEMBER_FORM
#error "define SE_PROCESS_MEMBER_FORM (1002 or 0) for the deliverable"
#endif
#if SE_PROCESS_MEMBER_FORM == 1002
constexpr int kProcessMemberWords = 2;
#elif SE_PROCESS_MEMBER_FORM == 0
constexpr int kProcessMemberWords = 4;
#else
#error "unknown SE_PROCESS_MEMBER_FORM"
#endif
constexpr int32_t kProcessMemberLayout = SE_PROCESS_MEMBER_FORM;

// A stored process function. A raw member-function address cannot be called
// as a plain (object, offset, count) function on every ABI (32-bit Windows
// passes `this` in a register), so `code` is always an entry that calls the
// member, in either 32-bit calling form (se_call_forms.h); the host calls it
// directly.
struct ProcessMember {
  SeProcessFunction code;
  intptr_t adjustment[kProcessMemberWords - 1];
};
static_assert(sizeof(ProcessMember) == kProcessMemberWords * sizeof(void *), "no padding");

namespace se_detail {
struct RecordLayout;
}

class SEModule_base {
 public:
  // A no-argument member for CallMemberAt. The event carries its code address,
  // or for a virtual member 1 + the byte offset of its table entry: the
  // two-word member-pointer form of the compilers we build with.
  using MemberCall = void (SEModule_base::*)();

  SEModule_base(SeHostCallback host_callback, int32_t host_handle);
  virtual ~SEModule_base();
  SEModule_base(const SEModule_base &) = delete;
  SEModule_base &operator=(const SEModule_base &) = delete;

  // --- virtual operations, in table order --------------------------------
  virtual void PinStateChanged(SEPin *pin);
  virtual void HandleEvent(ModuleEvent *e);
  virtual se_result_t Dispatch(int opcode, int index, int value, void *ptr, float opt);
  virtual void Open();
  virtual void BeforeClose();
  virtual void SpareA(int, int);
  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int size);
  virtual float SampleRate();
  virtual int BlockSize();
  virtual bool GetPinProperties(int index, SEPinProperties *props);
  virtual bool SpareB(int);
  virtual bool SpareC(int);
  virtual void OnNotify();
  virtual void OnNotifyIndex(int index);
  virtual void MidiReceived(unsigned time_stamp, int message, short extra);
  virtual void GuiMessageReceived(int id, int size, void *data);

  // --- services ------------------------------------------------------------
  unsigned SampleClock();
  se_result_t CallHost(int opcode, int index, int value, void *ptr, float opt);
  void SetProcessFunction(const ProcessMember &member);
  template <auto F>
  void SetProcessFunction() {
    SetProcessFunction(ProcessMemberOf<F>());
  }
  ProcessMember ProcessFunction() const { return m_process_member; }
  template <auto F>
  static ProcessMember ProcessMemberOf() {
    ProcessMember m{};
    m.code = se_detail::ProcessEntryOf<F>();
    return m;
  }

  SEPin *GetPin(int i);
  bool ReadPinProperties(int index, SEPinProperties *props);
  void AddEvent(unsigned p_time_stamp, int event_type, int value_a, int value_b, intptr_t target);
  void CallMemberAt(unsigned p_time_stamp, MemberCall member);
  template <class M>
  void CallMemberAt(unsigned p_time_stamp, void (M::*member)()) {
    CallMemberAt(p_time_stamp, static_cast<MemberCall>(member));
  }

  ModuleRecord *Record() { return &m_record; }
  const ModuleRecord *Record() const { return &m_record; }
  // Pins in the array (the host's count), set up or not.
  int PinCount() const { return m_pin_count; }

 protected:
  SeHostCallback m_host_callback;  // may be null: services then yield 0
  ModuleRecord m_record;
  SEPin *m_pins = nullptr;  // built in Open; owned
  ProcessMember m_process_member{};

 private:
  friend struct se_detail::RecordLayout;  // the event entry finds the record by its offset
  void NoProcess(int, int) {}             // the base's process function
  int m_pin_count = 0;
};

// Recovers the module from its record; the host knows only the record.
inline SEModule_base *ModuleFromRecord(void *record) {
  return static_cast<SEModule_base *>(static_cast<ModuleRecord *>(record)->object);
}
