// The panel's HTTP routes: the page, its API and the event stream, behind a
// check that every request comes from the panel's own page.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <memory>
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
// GET /events for a panel: server-sent events, the panel's state at once,
// then on every change, a ": ping" heartbeat while nothing changes (which is
// how a page gone without a word is noticed). A new stream that evicts the
// oldest wakes the waiters, so the evicted one ends now, not at its
// heartbeat. `last_gone()` runs when the last stream is released. `Panel`
// has WaitForChange, WakeWaiters, Stopped and State(uint64_t &seen).
inline constexpr std::chrono::milliseconds kEventHeartbeat{1000};

template <class Panel, class LastGone>
void AddEventStream(httplib::Server &server, Panel &panel, EventStreams &streams, LastGone last_gone) {
  server.Get("/events", [&panel, &streams, last_gone](const httplib::Request &, httplib::Response &res) {
    bool evicted = false;
    const auto stream = streams.Open(&evicted);
    if (evicted) panel.WakeWaiters();
    auto seen = std::make_shared<uint64_t>(0);
    auto version = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [&panel, stream, seen, version](size_t, httplib::DataSink &sink) {
          const auto ended = [&] { return stream->closed || panel.Stopped(); };
          if (ended()) return false;
          const uint64_t now = panel.WaitForChange(*version, *version ? kEventHeartbeat : std::chrono::milliseconds(0));
          if (ended()) return false;
          if (now == *version) {
            static const char kPing[] = ": ping\n\n";
            return sink.write(kPing, sizeof kPing - 1);
          }
          *version = now;
          const std::string msg =
              "data: " + panel.State(*seen).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
          return sink.write(msg.data(), msg.size());
        },
        [&streams, stream, last_gone](bool) {
          if (streams.Release(stream)) last_gone();
        });
  });
}

// The keyboard's page and API, behind AddPanelGuards.
void AddPanelRoutes(httplib::Server &server, PanelState &panel, EventStreams &streams, const int &port);

}  // namespace semhost
