#include "host/core/session_setup.h"

#include "host/core/host_error.h"

namespace semhost {

PlayingSession OpenPlayingSession(const Plugin &plugin, const SessionSetup &setup) {
  HostSettings settings;
  settings.sample_rate = setup.sample_rate;
  settings.block_size = setup.block_size;
  settings.call_form = setup.call_form;
  PlayingSession out;
  out.session = std::make_unique<Session>(plugin, settings, true);
  Session &s = *out.session;
  if (!s.Gui()) throw HostError("'" + plugin.Path() + "' has no GUI half to play");
  s.Gui()->SetPanelSize(setup.panel.width, setup.panel.height);
  for (auto &r : ResolveSettings(s.Pins().Pins(), setup.settings, setup.sample_rate)) {
    if (!r.note.empty()) out.notes.push_back(r.note);
    if (r.clock) {
      out.timed.push_back(std::move(r));
      continue;
    }
    // A starting value: in the store before the halves open.
    s.Pins().Set(r.pin->index, r.value);
  }
  s.Open();
  return out;
}

}  // namespace semhost
