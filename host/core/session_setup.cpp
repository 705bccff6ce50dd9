#include "host/core/session_setup.h"

#include <iterator>
#include <set>

#include "host/core/host_error.h"

namespace semhost {

namespace {

// The suggestions this module takes: a pin of that name (or index) that holds
// the value, and that no setting of the user's starts.
std::vector<ResolvedSetting> TakenSuggestions(const std::vector<PinDescription> &pins, const SessionSetup &setup,
                                              const std::set<int> &started, std::vector<PinSetting> &taken) {
  std::vector<ResolvedSetting> out;
  for (const PinSetting &s : setup.suggested) {
    try {
      ResolvedSetting r = std::move(ResolveSettings(pins, {s}, setup.sample_rate).front());
      if (r.clock || started.count(r.pin->index)) continue;
      out.push_back(std::move(r));
      taken.push_back(s);
    } catch (const HostError &) {  // another module: not its pin, or not a value it takes
    }
  }
  return out;
}

}  // namespace

PlayingSession OpenPlayingSession(const Plugin &plugin, const SessionSetup &setup) {
  // The files first, each checked whole: MIDI In then streams from its file.
  std::vector<PlayAction> actions = setup.actions;
  if (!setup.script.empty()) {
    auto more = ReadPlayScript(setup.script);
    actions.insert(actions.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::unique_ptr<MidiReader> midi_in;
  if (!setup.midi_in.empty()) midi_in = std::make_unique<MidiReader>(setup.midi_in);

  HostConfig config;
  config.sample_rate = setup.sample_rate;
  config.block_size = setup.block_size;
  config.call_form = setup.call_form;
  PlayingSession out;
  std::vector<ResolvedSetting> timed;  // the settings with a time, in the order given
  if (!setup.one_thread) out.threads = std::make_unique<HostThreads>();
  out.session = std::make_unique<Session>(plugin, config, true, out.threads.get());
  Session &s = *out.session;
  if (!s.HasGui()) throw HostError("'" + plugin.Path() + "' has no GUI half to play");
  s.SetPanelSize(setup.panel.width, setup.panel.height);
  std::set<int> started;  // pins the user's settings start
  for (auto &r : ResolveSettings(s.Pins().Pins(), setup.settings, setup.sample_rate)) {
    if (!r.note.empty()) out.notes.push_back(r.note);
    if (r.clock) {
      timed.push_back(std::move(r));
      continue;
    }
    // A starting value: in the store before the halves open.
    s.SetPin(r.pin->index, r.value);
    started.insert(r.pin->index);
  }
  for (const auto &r : TakenSuggestions(s.Pins().Pins(), setup, started, out.suggested))
    s.SetPin(r.pin->index, r.value);
  s.Open();
  out.timeline = std::make_unique<PlayTimeline>(std::move(actions), std::move(midi_in), std::move(timed),
                                                s.Pins().Pins(), setup.sample_rate);
  out.notes.insert(out.notes.end(), out.timeline->Notes().begin(), out.timeline->Notes().end());
  return out;
}

}  // namespace semhost
