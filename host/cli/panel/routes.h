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

// An API answer; a query parameter, or HostError saying it is missing.
void SendJson(httplib::Response &res, const nlohmann::json &body, int status = 200);
std::string Param(const httplib::Request &req, const char *name);
// A whole number from lo to hi, by the rule every number follows.
int64_t ParseWhole(const char *name, const std::string &text, int64_t lo, int64_t hi);

// What every panel page's server has: the check that a request comes from
// the panel's own page, and JSON errors for what the server refuses. `port`
// is read at each request: it is known only once the server is bound.
void AddPanelGuards(httplib::Server &server, const int &port);
// A page (`page_text`, with its nonce placeholders) as it is served: with a
// fresh nonce for its script and style, which `res`'s policy lets alone run.
std::string PanelPage(const char *page_text, httplib::Response &res);
// The keyboard's page and API, behind AddPanelGuards.
void AddPanelRoutes(httplib::Server &server, PanelState &panel, EventStreams &streams, const int &port);

}  // namespace semhost
