// Panel positions to keys: seven equal white-key columns across the width,
// twelve equal semitone columns whose black keys fill the top "Black Height"
// percent. The two grids do not line up, on purpose.
#include <cmath>
#include <cstdint>
#include <limits>

#include "keyboard/GuiModule.h"
#include "keyboard/midi_word.h"

int32_t TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int GuiModule::WhiteKeyPin(int w) {
  static const int kMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
  if (w < 0 || w > 55) return -1;
  return PN_KEY_C + 12 * (w / 7) + kMajorScale[w % 7];
}

int GuiModule::BlackKeyPin(int s) {
  if (s < 0 || s > 95) return -1;
  switch (s % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return PN_KEY_C + s;
    default:
      return -1;
  }
}

int GuiModule::KeyAtPosition(int x, int y, int height, int width) {
  const double fx = x, fy = y, fh = height, fw = width;
  const int32_t depth_percent = TruncToInt(fy / fh * 100.0);

  if (m_velocity == 0) {
    m_noteVelocity = 127;
  } else if (height <= 5) {
    // Too short for the depth formula: the setting itself.
    m_noteVelocity = m_velocity;
  } else if (y >= 3) {
    m_noteVelocity = TruncToInt(m_velocity * (fy / (fh - 5.0)));
  } else {
    // The top rows use the setting in place of the depth, so a press there
    // never comes out at velocity 0.
    m_noteVelocity = TruncToInt(static_cast<double>(m_velocity) * m_velocity / (fh - 5.0));
  }

  int key = -1;
  if (m_blackHeight >= depth_percent) key = BlackKeyPin(TruncToInt(fx / fw * 12.0));
  if (key < 0) key = WhiteKeyPin(TruncToInt(fx / fw * 7.0));

  // A press is a note-on: its velocity is 1..127 whatever the depth and the
  // "Velocity" setting (0 would turn it into a release at the audio end).
  m_noteVelocity = midi::Limit(m_noteVelocity, 1, 127);
  return key;
}

void GuiModule::ShowOctave() {
  const bool one_digit = m_octave >= 0 && m_octave <= 9;
  const char text[2] = {one_digit ? static_cast<char>('0' + m_octave) : '\0', '\0'};
  GetPin(PN_OCTAVE_TEXT)->SetText(text);
}
