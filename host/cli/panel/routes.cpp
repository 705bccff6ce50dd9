#include "host/cli/panel/routes.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "host/core/host_error.h"
#include "host/core/number.h"
#include "host/core/settings.h"
#include "host/core/voice.h"

namespace semhost {

extern const char kPanelPage[];         // page.html, embedded at build time
extern const char kPanelVoiceScript[];  // voice.js, the page's instrument, likewise

namespace {

// An idle stream writes a comment this often, which is how a page that went
// away without a word is noticed (the write fails) and its worker freed.

}  // namespace

void SendJson(httplib::Response &res, const nlohmann::json &body, int status) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

std::string Param(const httplib::Request &req, const char *name) {
  if (!req.has_param(name)) throw HostError(std::string(name) + " is missing");
  return req.get_param_value(name);
}

// A whole number from lo to hi, by the rule every number follows.
int64_t ParseWhole(const char *name, const std::string &text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  const NumberFit fit = ParseInteger(text, v);
  if (fit == NumberFit::NotANumber) throw HostError(std::string(name) + " " + Quoted(text) + " is not a whole number");
  if (fit == NumberFit::TooLarge || v < lo || v > hi)
    throw HostError(std::string(name) + " " + Quoted(text) + " is outside " + std::to_string(lo) + ".." +
                    std::to_string(hi));
  return v;
}

namespace {

// A pin index: nothing wraps onto a real pin.
int ParseIndex(const std::string &text) {
  int64_t v = 0;
  if (ParseInteger(text, v) != NumberFit::Fits || v < 0 || v > INT32_MAX)
    throw HostError("index " + Quoted(text) + " is not a pin index");
  return static_cast<int>(v);
}

// A panel coordinate: a number, rounded, well inside the int range.
int ParseCoordinate(const char *name, const std::string &text) {
  constexpr double kLimit = 1e9;
  double v = 0;
  const NumberFit fit = ParseReal(text, v);
  if (fit == NumberFit::NotANumber)
    throw HostError(std::string(name) + " " + Quoted(text) + " is not a finite coordinate");
  if (fit == NumberFit::TooLarge || std::fabs(v) > kLimit)
    throw HostError(std::string(name) + " " + Quoted(text) + " is outside the panel's coordinates (-1e9..1e9)");
  return static_cast<int>(std::lround(v));
}

// What a browser's Sec-Fetch-Site says of a request another site's page made
// (a page on another port of this host is "same-site"; the panel's own is
// "same-origin", a typed address "none"; other clients send nothing).
bool IsFromAnotherSite(const std::string &sec_fetch_site) {
  return sec_fetch_site == "cross-site" || sec_fetch_site == "same-site";
}

// page.html's placeholder for the nonce of its script and style.
constexpr char kNonceMark[] = "PANEL-NONCE";

std::string NewNonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    nonce += part;
  }
  return nonce;
}

}  // namespace

bool IsPanelHost(const std::string &host, int port) {
  const std::string p = ":" + std::to_string(port);
  if (host == "127.0.0.1" + p || host == "localhost" + p) return true;
  return port == 80 && (host == "127.0.0.1" || host == "localhost");
}

bool IsPanelOrigin(const std::string &origin, int port) {
  const std::string scheme = "http://";
  return origin.compare(0, scheme.size(), scheme) == 0 && IsPanelHost(origin.substr(scheme.size()), port);
}

void AddPanelGuards(httplib::Server &server, const int &port) {
  // Only this page may drive the plug-in: a request that names another
  // origin, reaches us under another host name, or that the browser says
  // another site made (with or without an Origin) is refused. Another site
  // may still link to the page itself; it cannot frame it.
  server.set_pre_routing_handler([&port](const httplib::Request &req, httplib::Response &res) {
    if (!IsPanelHost(req.get_header_value("Host"), port) ||
        (req.has_header("Origin") && !IsPanelOrigin(req.get_header_value("Origin"), port)) ||
        (IsFromAnotherSite(req.get_header_value("Sec-Fetch-Site")) && !(req.method == "GET" && req.path == "/"))) {
      SendJson(res, {{"error", "requests come from the panel's own page only"}}, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // What the server itself refuses gets a JSON error too.
  server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
    if (!res.body.empty()) return;
    const std::string what = res.status == 404   ? "no " + req.method + " " + req.path
                             : res.status == 413 ? std::string("the request body is over 64 KiB")
                                                 : "malformed request (HTTP " + std::to_string(res.status) + ")";
    SendJson(res, {{"error", what}}, res.status);
  });
}

std::string PanelPage(const char *page_text, httplib::Response &res) {
  const std::string nonce = NewNonce();
  std::string page = page_text;
  for (size_t at = page.find(kNonceMark); at != std::string::npos; at = page.find(kNonceMark, at + nonce.size()))
    page.replace(at, sizeof kNonceMark - 1, nonce);
  res.headers.erase("Content-Security-Policy");
  res.set_header("Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                                                nonce + "'; connect-src 'self'; img-src 'self'; base-uri 'none'; " +
                                                "form-action 'none'; frame-ancestors 'none'");
  return page;
}

void AddPanelRoutes(httplib::Server &server, PanelState &panel, EventStreams &streams, const int &port) {
  AddPanelGuards(server, port);

  // The page's own script and style carry a fresh nonce, and nothing else
  // runs or loads (no inline handlers, no other origin, no framing).
  server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    const std::string page = PanelPage(kPanelPage, res);
    res.set_content(page, "text/html; charset=utf-8");
  });
  // The instrument's script (loaded by the page's nonce) and the voice it
  // plays, the one design the command line renders with too.
  server.Get("/voice.js", [](const httplib::Request &, httplib::Response &res) {
    res.set_content(kPanelVoiceScript, "text/javascript; charset=utf-8");
  });
  server.Get("/api/voice", [](const httplib::Request &, httplib::Response &res) {
    res.set_content(VoiceJson(), "application/json");
  });
  server.Get("/api/pins", [&panel](const httplib::Request &, httplib::Response &res) { SendJson(res, panel.Pins()); });

  // Every API refusal is a 400 whose JSON error names the problem.
  const auto api = [](auto handler) {
    return [handler](const httplib::Request &req, httplib::Response &res) {
      try {
        handler(req, res);
      } catch (const HostError &e) {
        SendJson(res, {{"error", e.what()}}, 400);
      }
    };
  };
  server.Post("/api/mouse", api([&panel](const httplib::Request &req, httplib::Response &res) {
                const std::string type = Param(req, "type");
                if (type != "down" && type != "move" && type != "up")
                  throw HostError("type " + Quoted(type) + " is not down, move or up");
                const int x = ParseCoordinate("x", Param(req, "x")), y = ParseCoordinate("y", Param(req, "y"));
                const int flags =
                    req.has_param("flags")
                        ? static_cast<int>(ParseWhole("flags", req.get_param_value("flags"), 0, INT32_MAX))
                        : 0;
                panel.Mouse(type, x, y, flags & (GUI_MOUSE_SHIFT | GUI_MOUSE_CTRL));
                SendJson(res, {{"capture", panel.HasCapture()}});
              }));
  server.Post("/api/pin", api([&panel](const httplib::Request &req, httplib::Response &res) {
                const std::string note = panel.SetPin(ParseIndex(Param(req, "index")), Param(req, "value"));
                SendJson(res, note.empty() ? nlohmann::json::object() : nlohmann::json{{"note", note}});
              }));
  server.Post("/api/midi", api([&panel](const httplib::Request &req, httplib::Response &res) {
                panel.MidiIn(ParseMidiWord(Param(req, "word")));
                SendJson(res, nlohmann::json::object());
              }));

  // Updates are pushed as they happen; the last page gone (closed, or lost
  // without a word and noticed by its heartbeat): what it held is let go.
  AddEventStream(server, panel, streams, [&panel] { panel.LetGo(); });
}

}  // namespace semhost
