// The panel's HTTP routes: the page, its API and the event stream, behind a
// check that every request comes from the panel's own page.
#pragma once

#include <httplib.h>

#include "host/cli/panel/panel_state.h"

namespace semhost {

// `port` is read at each request: it is known only once the server is bound.
void AddPanelRoutes(httplib::Server &server, PanelState &panel, const int &port);

}  // namespace semhost
