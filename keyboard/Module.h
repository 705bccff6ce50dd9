// Ostinel's audio half: declares the keyboard's pins, animates incoming MIDI
// through messages to the GUI half, passes MIDI through in mode 2, and turns
// the GUI half's messages into MIDI on "MIDI Out".
#pragma once

#include "keyboard/kb_pins.h"
#include "keyboard/sounding_notes.h"
#include "se_sdk2/SEModule_base.h"

class Module : public SEModule_base {
 public:
  Module(SeHostCallback host_callback, int32_t host_handle);
  ~Module() override;

  void Open() override;
  bool GetPinProperties(int index, SEPinProperties *props) override;
  void MidiReceived(unsigned time_stamp, int message, short extra) override;
  void GuiMessageReceived(int id, int size, void *data) override;

  // Nothing to compute: tells the host so, every time.
  void ProcessSleep(int buffer_offset, int sample_count);

  int16_t m_transpose = 0;  // pin "Transpose", kept by the framework
  int32_t m_mode = 0;       // as last reported by the GUI half (KBMSG_MODE)
  int16_t m_channel = 0;    // pin "Channel", 0..15
  int32_t m_ccValue = 0;    // from the last KBMSG_CC_VALUE

 private:
  void SendMidiOut(unsigned clock, int32_t message);
  void PassThrough(unsigned time_stamp, int32_t message);
  void PassNote(unsigned time_stamp, int32_t status, int32_t channel, int32_t d1, int32_t d2);
  void PlayKey(int32_t id, int32_t velocity);
  void EndKey(unsigned clock, int key);
  void EndStack(unsigned clock, int channel, int note);
  void SetMode(int32_t mode);
  void Reset();
  void SendToGui(int32_t id, const int32_t *payload);

  SoundingNotes m_sounding;
};
