/*
 * Looks through both note tables for a channel that still sounds, and empties them once a reset
 * has silenced everything.
 */
#include "keyboard/sounding_notes.h"

bool SoundingNotes::Sounds(int channel) const {
  for (const KeyState &k : m_keys)
    if (k.down && k.note.channel == channel) return true;
  for (const ThroughState &t : m_through[channel])  // passed notes keep their incoming channel
    if (t.count > 0) return true;
  return false;
}

void SoundingNotes::Clear() {
  // Stale notes and numbers may stay, since callers check the flag or count first.
  for (KeyState &k : m_keys) k.down = false;
  for (auto &channel : m_through)
    for (ThroughState &t : channel) t.count = 0;
}
