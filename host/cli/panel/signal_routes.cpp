/*
 * Maps HTTP requests onto SignalPanel calls and sends the results back as JSON. The POST handlers
 * go through one wrapper, so a HostError thrown while a parameter is parsed or by the panel itself
 * ends in the same kind of error reply. The handlers keep a reference to the panel, so it has to
 * outlive the server's use of these routes.
 */
#include "host/cli/panel/signal_routes.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "host/cli/panel/routes.h"
#include "host/core/host_error.h"
#include "host/core/number.h"

namespace semhost {

extern const char kSignalPage[];  // signal_page.html, embedded at build time

namespace {

// Every API refusal is a 400 whose JSON error names the problem.
template <class Handler>
httplib::Server::Handler Api(Handler handler) {
  // The handler is copied into the returned lambda, since the server calls it long after Api has
  // returned. Other exception types than HostError pass through to the server.
  return [handler](const httplib::Request &req, httplib::Response &res) {
    try {
      handler(req, res);
    } catch (const HostError &e) {
      SendJson(res, {{"error", e.what()}}, 400);
    }
  };
}

double ParseRate(const std::string &text) {
  double hz = 0;
  const NumberFit fit = ParseReal(text, hz);
  if (fit == NumberFit::NotANumber) throw HostError("hz " + Quoted(text) + " is not a number");
  // Both limits are accepted: 3000 passes, 2999.9 is refused. The message spells the limits out as
  // text, so it has to change together with kLowestRate and kHighestRate.
  if (fit == NumberFit::TooLarge || hz < SignalPanel::kLowestRate || hz > SignalPanel::kHighestRate)
    throw HostError("hz " + Quoted(text) + " is outside 3000..768000");
  return hz;
}

int Index(const char *name, const httplib::Request &req) {
  // The INT32_MAX limit is what lets the result be narrowed to int. Whether such a pin exists is
  // not checked here.
  return static_cast<int>(ParseWhole(name, Param(req, name), 0, INT32_MAX));
}

}  // namespace

void AddSignalRoutes(httplib::Server &server, SignalPanel &panel, EventStreams &streams, const int &port) {
  AddPanelGuards(server, port);
  server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    const std::string page = PanelPage(kSignalPage, res);
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/api/pins", [&panel](const httplib::Request &, httplib::Response &res) { SendJson(res, panel.Pins()); });
  server.Post("/api/source", Api([&panel](const httplib::Request &req, httplib::Response &res) {
                const int pin = Index("pin", req);
                // The panel asks for a source's parameters by name through this callback. An
                // absent parameter gives nullopt, while one sent empty gives an empty string. It
                // refers to the request, so it is valid only during this handler.
                panel.SetSource(pin, Param(req, "kind"), [&req](const std::string &name) -> std::optional<std::string> {
                  if (!req.has_param(name)) return std::nullopt;
                  return req.get_param_value(name);
                });
                SendJson(res, nlohmann::json::object());
              }));
  server.Post("/api/note", Api([&panel](const httplib::Request &req, httplib::Response &res) {
                const int note = static_cast<int>(ParseWhole("note", Param(req, "note"), 0, 127));
                SendJson(res, {{"inputs", panel.SetNote(note)}});
              }));
  server.Post("/api/pin", Api([&panel](const httplib::Request &req, httplib::Response &res) {
                const std::string note = panel.SetPin(Index("index", req), Param(req, "value"));
                SendJson(res, note.empty() ? nlohmann::json::object() : nlohmann::json{{"note", note}});
              }));
  server.Post("/api/rate", Api([&panel](const httplib::Request &req, httplib::Response &res) {
                panel.SetRate(ParseRate(Param(req, "hz")));
                SendJson(res, nlohmann::json::object());
              }));

  // The state at once, then as the module runs and on every change.
  AddEventStream(server, panel, streams, [] {});
}

}  // namespace semhost
