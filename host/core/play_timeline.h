// What `play` and `panel` run over time, as one schedule on the sample clock:
// the settings given a time, the play script's actions and the MIDI file's
// events, in time order. At equal clocks MIDI from the file comes first, then
// the script's actions in their order, then the timed settings in theirs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/midi_file.h"
#include "host/core/play_script.h"
#include "host/core/session.h"
#include "host/core/settings.h"

namespace semhost {

struct PlayStep {
  enum Kind { MidiIn, Meta, Action } kind = Action;
  uint32_t clock = 0;
  MidiItem midi;                             // MidiIn, Meta: the file's event
  const PlayAction *action = nullptr;        // Action: the script's (none for a timed setting)
  const ResolvedSetting *setting = nullptr;  // a setting's pin and value, resolved once
};

class PlayTimeline {
 public:
  // Every time is put on the sample clock and every script setting resolved
  // against `pins` before anything runs; throws HostError naming the script
  // line. `midi_in` may be null; `timed` are the settings with a clock.
  PlayTimeline(std::vector<PlayAction> actions, std::unique_ptr<MidiReader> midi_in, std::vector<ResolvedSetting> timed,
               const std::vector<PinDescription> &pins, double sample_rate);
  ~PlayTimeline();
  PlayTimeline(PlayTimeline &&) noexcept;
  PlayTimeline &operator=(PlayTimeline &&) noexcept;

  // Script settings' texts that read two ways, "where: note", in script order.
  const std::vector<std::string> &Notes() const { return m_notes; }
  const std::vector<PlayAction> &Actions() const { return m_actions; }
  // The MIDI file's division and where its last track ends (defaults without one).
  const MidiTiming &Timing() const;
  uint64_t EndTick() const;

  // Hands the script's MIDI to the session, each delivered at its clock.
  void Start(Session &session) const;
  // The next step, or false at the end.
  bool Next(PlayStep &step);
  // The tick of the file's next event, if there is one.
  std::optional<uint64_t> NextMidiTick() const;
  // Runs the session to the step's clock and does what it says (a meta
  // event is the caller's to keep).
  void Apply(const PlayStep &step, Session &session) const;

 private:
  struct Scheduled {
    uint32_t clock;
    const PlayAction *action;
    const ResolvedSetting *setting;
  };
  std::vector<PlayAction> m_actions;
  std::vector<ResolvedSetting> m_settings;  // the script's, then the timed ones
  std::vector<Scheduled> m_steps;           // in clock order
  size_t m_step = 0;
  std::unique_ptr<MidiReader> m_midi;
  MidiItem m_next;
  bool m_primed = false;  // the file's first event read (by the first Next)
  bool m_has_next = false;
  uint32_t m_next_clock = 0;
  double m_rate;
  std::vector<std::string> m_notes;
  MidiTiming m_default_timing;
};

}  // namespace semhost
