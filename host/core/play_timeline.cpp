/*
 * Merges script actions, timed settings and a MIDI file into one sequence of steps on the sample
 * clock. The constructor converts and checks the script and sorts it with the timed settings into
 * m_steps, while the file is read one event ahead as Next goes. A caller hands the script's MIDI
 * over with Start, then alternates Next and Apply until Next returns false. Steps point into the
 * timeline's own vectors, so they must not outlive it.
 */
#include "host/core/play_timeline.h"

#include <algorithm>

#include "host/core/host_error.h"

namespace semhost {

PlayTimeline::PlayTimeline(std::vector<PlayAction> actions, std::unique_ptr<MidiReader> midi_in,
                           std::vector<ResolvedSetting> timed, const std::vector<PinDescription> &pins,
                           double sample_rate)
    : m_actions(std::move(actions)), m_midi(std::move(midi_in)), m_rate(sample_rate) {
  // The whole script is checked before anything runs: every time on the
  // sample clock, every setting's pin and value.
  std::vector<std::optional<size_t>> setting_of(m_actions.size());
  std::vector<uint32_t> clock_of(m_actions.size());
  for (size_t i = 0; i < m_actions.size(); ++i) {
    const PlayAction &a = m_actions[i];
    try {
      clock_of[i] = ClockAt(a.seconds, sample_rate);
      if (a.kind != PlayAction::Set) continue;
      for (auto &r : ResolveSettings(pins, {a.setting}, sample_rate)) {
        if (!r.note.empty()) m_notes.push_back(a.where + ": " + r.note);
        // An index rather than a pointer, because m_settings still grows and may move its
        // elements.
        setting_of[i] = m_settings.size();
        m_settings.push_back(std::move(r));
      }
    } catch (const HostError &e) {
      throw HostError(a.where.empty() ? std::string(e.what()) : a.where + ": " + e.what());
    }
  }
  const size_t script_settings = m_settings.size();
  for (auto &t : timed) m_settings.push_back(std::move(t));
  // Addresses into m_actions and m_settings hold from here on.
  for (size_t i = 0; i < m_actions.size(); ++i)
    m_steps.push_back({clock_of[i], &m_actions[i], setting_of[i] ? &m_settings[*setting_of[i]] : nullptr});
  // The timed settings lie after the script's in m_settings. Each must have its clock set, as it
  // is dereferenced unchecked.
  for (size_t i = script_settings; i < m_settings.size(); ++i)
    m_steps.push_back({*m_settings[i].clock, nullptr, &m_settings[i]});
  // Stability keeps the order of insertion at equal clocks: script actions in line order, then
  // timed settings.
  std::stable_sort(m_steps.begin(), m_steps.end(),
                   [](const Scheduled &a, const Scheduled &b) { return a.clock < b.clock; });
}

PlayTimeline::~PlayTimeline() = default;
// Moving a vector keeps its elements where they are, so the pointers in m_steps stay good in the
// new object.
PlayTimeline::PlayTimeline(PlayTimeline &&) noexcept = default;
PlayTimeline &PlayTimeline::operator=(PlayTimeline &&) noexcept = default;

const MidiTiming &PlayTimeline::Timing() const { return m_midi ? m_midi->Timing() : m_default_timing; }
uint64_t PlayTimeline::EndTick() const { return m_midi ? m_midi->EndTick() : 0; }

// Must come before the session runs: Apply does nothing for a script's MIDI beyond running to its
// clock.
void PlayTimeline::Start(Session &session) const {
  for (const Scheduled &s : m_steps)
    if (s.action && s.action->kind == PlayAction::Midi) session.ScheduleMidiIn(s.action->midi, s.clock);
}

bool PlayTimeline::Next(PlayStep &step) {
  // The first event is read here, not in the constructor, so NextMidiTick reports none until Next
  // has been called once.
  if (!m_primed) {
    m_primed = true;
    m_has_next = m_midi && m_midi->Next(m_next);
    if (m_has_next) m_next_clock = ClockAt(m_next.seconds, m_rate);
  }
  // The file's MIDI first at equal clocks: it is delivered before the actions there.
  const bool midi = m_has_next && (m_step == m_steps.size() || m_next_clock <= m_steps[m_step].clock);
  if (!midi && m_step == m_steps.size()) return false;
  if (midi) {
    step = {};
    step.kind = m_next.is_meta ? PlayStep::Meta : PlayStep::MidiIn;
    step.clock = m_next_clock;
    step.midi = std::move(m_next);
    // The moved-from item is reset before the reader fills it again, so nothing of the old event
    // lingers.
    m_next = {};
    m_has_next = m_midi->Next(m_next);
    if (m_has_next) m_next_clock = ClockAt(m_next.seconds, m_rate);
    return true;
  }
  const Scheduled &s = m_steps[m_step++];
  step = {};
  step.kind = PlayStep::Action;
  step.clock = s.clock;
  step.action = s.action;
  step.setting = s.setting;
  return true;
}

std::optional<uint64_t> PlayTimeline::NextMidiTick() const {
  if (!m_has_next) return std::nullopt;
  return m_next.tick;
}

void PlayTimeline::Apply(const PlayStep &step, Session &session) const {
  switch (step.kind) {
    case PlayStep::Meta:
      return;
    case PlayStep::MidiIn:
      // Scheduled before the run, so that the message is already waiting when RunTo reaches its
      // clock.
      session.ScheduleMidiIn(step.midi.message, step.clock);
      session.RunTo(step.clock);
      return;
    case PlayStep::Action:
      break;
  }
  session.RunTo(step.clock);
  if (!step.action) {  // a timed setting
    session.SetPin(step.setting->pin->index, step.setting->value);
    return;
  }
  const PlayAction &a = *step.action;
  switch (a.kind) {
    case PlayAction::Press:
      session.Mouse(GUIOP_MOUSE_DOWN, a.x, a.y, a.flags);
      break;
    case PlayAction::Move:
      session.Mouse(GUIOP_MOUSE_MOVE, a.x, a.y, a.flags);
      break;
    case PlayAction::Release:
      session.Mouse(GUIOP_MOUSE_UP, a.x, a.y, a.flags);
      break;
    case PlayAction::Set:
      session.SetPin(step.setting->pin->index, step.setting->value);
      break;
    case PlayAction::Midi:
      break;  // handed over by Start, delivered by RunTo at its clock
  }
}

}  // namespace semhost
