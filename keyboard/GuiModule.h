// Ostinel's GUI half: maps the panel to a one-octave keyboard, plays it with
// the mouse, keeps copies of the setting pins, animates the float pins from
// the audio half's messages and tells the audio half what the user plays.
#pragma once

#include "keyboard/kb_pins.h"
#include "se_sdk2/SEGUI_base.h"

class GuiModule : public SEGUI_base {
 public:
  static constexpr int kNoKey = 34;                                // m_currentKey before the first press
  static constexpr int32_t kLowestOctave = 0, kHighestOctave = 5;  // "Octave"'s range

  GuiModule(SeHostCallback host_callback, int32_t host_handle);
  ~GuiModule() override;

  void Open(bool flag) override;
  void MouseDown(void *context, int flags, GuiPoint point) override;
  void MouseUp(void *context, int flags, GuiPoint point) override;
  void MouseMove(void *context, int flags, GuiPoint point) override;
  void GuiOp8(void *ptr) override;
  void ReceiveFromAudio(int id, int size, void *data) override;
  void PinChanged(GuiPinRef *pin) override;

  // --- key geometry ---------------------------------------------------------
  // The key pin under (x, y) on a panel of height x width (note the order),
  // or -1 for none; also sets m_noteVelocity for the depth.
  int KeyAtPosition(int x, int y, int height, int width);
  static int WhiteKeyPin(int w);  // white-key column -> key pin, -1 outside 0..55
  static int BlackKeyPin(int s);  // semitone column -> black key pin, or -1
  void ShowOctave();
  void SetOctave(int32_t octave);  // m_octave, m_noteOffset and the octave text together
  static int32_t NoteOffset(int32_t octave);

  // --- messages and pins -------------------------------------------------------
  void SendToAudio(int id, int size, void *data);
  void SendKey(int note_id, float level);
  void SendController(double level, int controller);  // nothing unless 1..127
  void ReadControllers();                             // "Y CC" and "X CC" into their copies
  void ResendHeldKeys();
  void SendMidiReset();  // KBMSG_MIDI_RESET: every note this half played has ended
  // Pitch Bend to 0.5, Mod Wheel and the key pins to 0, sending nothing; a
  // key this half played and has not released is left down when asked, so
  // that the key which ends its note is still there to let go.
  void ResetFloats(bool keep_played_keys = false);
  bool Played(int key) const { return (m_playedKeys >> key) & 1; }
  float PressLevel(int key_pin);

  // Raises a guard flag (m_updatingPins, m_animating) when asked, for one
  // scope, and lowers it however the scope ends.
  class RaisedFlag {
   public:
    explicit RaisedFlag(bool &flag, bool raise = true) : m_flag(flag) {
      if (raise) m_flag = true;
    }
    ~RaisedFlag() { m_flag = false; }
    RaisedFlag(const RaisedFlag &) = delete;
    RaisedFlag &operator=(const RaisedFlag &) = delete;

   private:
    bool &m_flag;
  };

  bool m_updatingPins = false;    // self-update guard: PinChanged ignores everything
  int32_t m_velocity = 127;       // "Velocity"
  int32_t m_octave = 0;           // "Octave"
  int32_t m_mode = 0;             // "Mode"
  int32_t m_noteOffset = 0;       // 12 x m_octave
  bool m_animating = false;       // animating guard: key changes send no notes
  int32_t m_lastModSent = 0;      // last payload of KBMSG_MOD_WHEEL
  int32_t m_lastBendSent = 8192;  // last payload of KBMSG_PITCH_BEND
  bool m_scrollEnable = false;    // "Scroll enable": glide
  int32_t m_currentKey = kNoKey;
  bool m_stickyKeys = false;   // "Sticky keys"
  int16_t m_blackHeight = 66;  // "Black Height", percent from the top
  int32_t m_pressX = 0;
  int32_t m_pressY = 0;
  int16_t m_yController = 0;     // "Y CC"
  int16_t m_xController = 0;     // "X CC"
  int16_t m_mouseMode = 0;       // "Mod/PW Mouse Mode"
  int16_t m_sensitivity = 100;   // "Sensitivity"
  int32_t m_noteVelocity = 127;  // for the last position KeyAtPosition saw
  uint16_t m_playedKeys = 0;     // bit k: key k's note-on sent, its release not yet
};

// Float to int, truncating toward zero; infinities and NaN, which a division
// by a zero size or sensitivity can give, land on the int range or 0.
int32_t TruncToInt(double v);
