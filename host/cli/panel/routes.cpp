#include "host/cli/panel/routes.h"

#include <cstdlib>

#include "host/core/host_error.h"
#include "host/core/settings.h"

namespace semhost {

extern const char kPanelPage[];  // page.html, embedded at build time

namespace {

void SendJson(httplib::Response &res, const nlohmann::json &body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace

void AddPanelRoutes(httplib::Server &server, PanelState &panel, const int &port) {
  // Only this page may drive the plug-in: a request that names another
  // origin, or reaches us under another host name, is refused.
  server.set_pre_routing_handler([&port](const httplib::Request &req, httplib::Response &res) {
    const std::string self_ip = "127.0.0.1:" + std::to_string(port), self_name = "localhost:" + std::to_string(port);
    const std::string host = req.get_header_value("Host");
    const bool host_ok = host == self_ip || host == self_name;
    const bool origin_ok = !req.has_header("Origin") || req.get_header_value("Origin") == "http://" + self_ip ||
                           req.get_header_value("Origin") == "http://" + self_name;
    if (host_ok && origin_ok) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPanelPage, "text/html; charset=utf-8");
  });
  server.Get("/api/pins", [&panel](const httplib::Request &, httplib::Response &res) { SendJson(res, panel.Pins()); });
  server.Post("/api/mouse", [&panel](const httplib::Request &req, httplib::Response &res) {
    const auto num = [&](const char *k) { return req.has_param(k) ? std::atoi(req.get_param_value(k).c_str()) : 0; };
    if (!panel.Mouse(req.get_param_value("type"), num("x"), num("y"), num("flags") & (GUI_MOUSE_SHIFT | GUI_MOUSE_CTRL)))
      return SendJson(res, {{"error", "type is down, move or up"}}, 400);
    SendJson(res, {{"capture", panel.HasCapture()}});
  });
  server.Post("/api/pin", [&panel](const httplib::Request &req, httplib::Response &res) {
    try {
      if (!req.has_param("index")) throw HostError("index is missing");
      panel.SetPin(std::atoi(req.get_param_value("index").c_str()), req.get_param_value("value"));
    } catch (const HostError &e) {
      return SendJson(res, {{"error", e.what()}}, 400);
    }
    SendJson(res, nlohmann::json::object());
  });
  server.Post("/api/midi", [&panel](const httplib::Request &req, httplib::Response &res) {
    try {
      panel.MidiIn(ParseMidiWord(req.get_param_value("word")));
    } catch (const HostError &e) {
      return SendJson(res, {{"error", e.what()}}, 400);
    }
    SendJson(res, nlohmann::json::object());
  });
  // Updates are pushed as they happen (server-sent events).
  server.Get("/events", [&panel](const httplib::Request &, httplib::Response &res) {
    auto seen = std::make_shared<size_t>(0);
    auto version = std::make_shared<uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [&panel, seen, version](size_t, httplib::DataSink &sink) {
      if (panel.Stopped()) return false;
      *version = panel.WaitForChange(*version, std::chrono::milliseconds(*version ? 15000 : 0));
      const std::string msg =
          "data: " + panel.State(*seen).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
      return sink.write(msg.data(), msg.size());
    });
  });
}

}  // namespace semhost
