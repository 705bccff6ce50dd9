#include "host/core/midi_file.h"

#include <algorithm>
#include <cstdio>

#include "host/core/host_error.h"

#if SEMHOST_HAVE_SMF
#include <smf.h>
#endif

namespace semhost {

#if SEMHOST_HAVE_SMF
namespace {

int DataBytes(int status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    case 0xF0:
      return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default:
      return 2;
  }
}

}  // namespace

bool MidiFilesSupported() { return true; }

std::vector<TimedMidi> ReadMidiFile(const std::string &path) {
  smf_t *smf = smf_load(path.c_str());
  if (!smf) throw HostError("cannot read '" + path + "' as a Standard MIDI File");
  std::vector<TimedMidi> out;
  smf_rewind(smf);
  while (smf_event_t *e = smf_get_next_event(smf)) {
    if (smf_event_is_metadata(e) || smf_event_is_sysex(e) || e->midi_buffer_length < 1) continue;
    const int status = e->midi_buffer[0];
    if (status < 0x80) continue;
    int32_t word = status;
    const int n = std::min(DataBytes(status), static_cast<int>(e->midi_buffer_length) - 1);
    for (int i = 0; i < n; ++i) word |= (e->midi_buffer[1 + i] & 0x7F) << (8 * (i + 1));
    out.push_back({e->time_seconds, word});
  }
  smf_delete(smf);
  return out;
}

void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &events) {
  smf_t *smf = smf_new();
  if (!smf || smf_set_ppqn(smf, 960) != 0) throw HostError("cannot make a MIDI file");
  smf_track_t *track = smf_track_new();
  smf_add_track(smf, track);
  double last = 0.0;
  for (const auto &ev : events) {
    const int status = ev.message & 0xFF;
    unsigned char bytes[3] = {static_cast<unsigned char>(status),
                              static_cast<unsigned char>((ev.message >> 8) & 0x7F),
                              static_cast<unsigned char>((ev.message >> 16) & 0x7F)};
    smf_event_t *e = smf_event_new_from_pointer(bytes, 1 + DataBytes(status));
    if (!e) continue;  // libsmf refuses what is not a valid message
    last = std::max(last, ev.seconds);
    smf_track_add_event_seconds(track, e, std::max(0.0, ev.seconds));
  }
  const int eot = smf_track_add_eot_seconds(track, last);
  const int saved = smf_save(smf, path.c_str());
  smf_delete(smf);
  if (eot != 0 || saved != 0) throw HostError("cannot write '" + path + "'");
}

#else

bool MidiFilesSupported() { return false; }

std::vector<TimedMidi> ReadMidiFile(const std::string &path) {
  throw HostError("cannot read '" + path + "': this build of semhost has no MIDI file support");
}

void WriteMidiFile(const std::string &path, const std::vector<TimedMidi> &) {
  throw HostError("cannot write '" + path + "': this build of semhost has no MIDI file support");
}

#endif

std::string DescribeMidi(int32_t message) {
  static const char *const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int status = message & 0xF0, ch = (message & 0x0F) + 1;
  const int d1 = (message >> 8) & 0xFF, d2 = (message >> 16) & 0xFF;
  char text[96];
  switch (status) {
    case 0x80:
    case 0x90:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d (%s%d)  vel %3d",
                    status == 0x90 ? "Note On" : "Note Off", ch, d1, kNotes[d1 % 12], d1 / 12 - 1, d2);
      break;
    case 0xA0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d  %3d", "Key Pressure", ch, d1, d2);
      break;
    case 0xB0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  cc %3d  = %3d", "Controller", ch, d1, d2);
      break;
    case 0xC0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d", "Program", ch, d1);
      break;
    case 0xD0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %3d", "Ch Pressure", ch, d1);
      break;
    case 0xE0:
      std::snprintf(text, sizeof text, "%-14s ch %2d  %5d", "Pitch Bend", ch, d1 | d2 << 7);
      break;
    default:
      std::snprintf(text, sizeof text, "%-14s 0x%02X", "System", message & 0xFF);
      break;
  }
  return text;
}

}  // namespace semhost
