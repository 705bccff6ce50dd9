// The panel's HTTP routes: the page, its API and the event stream, behind a
// check that every request comes from the panel's own page.
#pragma once

#include <httplib.h>

#include <string>

#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/panel_state.h"

namespace semhost {

// The panel's own addresses: Host "127.0.0.1:P" or "localhost:P" (and
// without the port when P is 80, as browsers send it), Origin the same
// after "http://". Anything else is another site or a rebinding name.
bool IsPanelHost(const std::string &host, int port);
bool IsPanelOrigin(const std::string &origin, int port);

// `port` is read at each request: it is known only once the server is bound.
void AddPanelRoutes(httplib::Server &server, PanelState &panel, EventStreams &streams, const int &port);

}  // namespace semhost
