// semhost panel: both halves of one keyboard in the host, with its panel in a
// browser, or a module without a GUI half with its sample pins on the signal
// page; served on 127.0.0.1 until Ctrl-C or SIGTERM.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "host/cli/panel/panel_command.h"
#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/panel_server.h"
#include "host/cli/panel/routes.h"
#include "host/cli/panel/signal_routes.h"
#include "host/core/host_error.h"

namespace semhost {

namespace {

// Event streams hold a worker each while open: at most kMaxStreams of them,
// and kRequestWorkers more that page loads and API calls always find (a
// request reaches a worker only once it has arrived whole).
constexpr size_t kMaxStreams = 32;
constexpr size_t kRequestWorkers = 16;
// The audio half runs on this cadence, as a host's audio thread would.
constexpr std::chrono::milliseconds kBlockCadence{5};
// The block size a module without a GUI half runs at, as the keyboard's.
constexpr int kSignalBlock = 128;

std::atomic<bool> g_stop{false};
extern "C" void OnSignal(int) { g_stop = true; }

ServerLimits Limits() {
  ServerLimits limits;
  limits.workers = kMaxStreams + kRequestWorkers;
  return limits;
}

void SetReuseAddress(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void Configure(httplib::Server &server) {
  // No SO_REUSEPORT (httplib's default sets it): a port another server
  // listens on is an error, not a second server sharing its requests.
  server.set_socket_options(SetReuseAddress);
  server.set_tcp_nodelay(true);  // an event goes out when written
}

// Why 127.0.0.1:port cannot be had, in the system's words (httplib says
// only that it failed): bound again, as the server tried to.
std::string BindFailure(int port) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return std::strerror(errno);
  SetReuseAddress(sock);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string why = "the address was taken in between";
  if (bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(sock, 1) != 0) why = std::strerror(errno);
  close(sock);
  return why;
}

// What a module's panel shows: its GUI half, played; else its sample pins,
// fed and traced; a module with neither has nothing to show.
enum class PanelView { Keyboard, Signal };

PanelView ViewOf(const Plugin &plugin) {
  Session probe(plugin, HostConfig(), true);
  if (probe.HasGui()) return PanelView::Keyboard;
  if (HasSamplePins(probe.Audio().Pins())) return PanelView::Signal;
  throw HostError("'" + plugin.Path() + "' has no GUI half to play and no sample input or output to show");
}

// Serves the panel on 127.0.0.1 with the routes `add` gives it, running
// `tick` on the audio half's cadence, until Ctrl-C or SIGTERM; `stop` ends
// every event stream.
int Serve(const PanelOptions &o, const std::string &what,
          const std::function<void(PanelServer &, EventStreams &, int &)> &add, const std::function<void()> &tick,
          const std::function<void()> &stop) {
  PanelServer server(Limits());
  EventStreams streams(kMaxStreams);
  int port = 0;
  Configure(server);
  add(server, streams, port);
  if (o.port) {
    if (!server.BindToPort("127.0.0.1", o.port))
      throw HostError("cannot listen on 127.0.0.1:" + std::to_string(o.port) + ": " + BindFailure(o.port));
    port = o.port;
  } else {
    port = server.BindToAnyPort("127.0.0.1");
    if (port <= 0) throw HostError("cannot listen on 127.0.0.1");
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("panel: http://127.0.0.1:%d/  (%s; Ctrl-C stops)\n", port, what.c_str());
  std::fflush(stdout);

  std::thread ticker([&] {
    try {
      auto next = std::chrono::steady_clock::now();
      while (!g_stop) {
        tick();
        next = std::max(next + kBlockCadence, std::chrono::steady_clock::now() - kBlockCadence);
        std::this_thread::sleep_until(next);
      }
    } catch (const HostError &e) {  // the sample clock ran out (after a day or so)
      std::fprintf(stderr, "semhost: %s\n", e.what());
    }
    stop();  // ends every event stream
    server.stop();
  });
  server.listen_after_bind();
  g_stop = true;
  ticker.join();
  server.Close();  // every connection at once, a trickling one too
  return 0;
}

// A module without a GUI half: its sample inputs fed from the page's
// sources, at the page's sample rate once it says it.
int ServeSignal(const PanelOptions &o, const Plugin &plugin) {
  if (!o.midi_in.empty()) throw HostError("-m plays a keyboard's MIDI In; '" + plugin.Path() + "' has no GUI half");
  SignalPanel panel(plugin, o.sample_rate, kSignalBlock, o.settings);
  return Serve(
      o, plugin.Description().name + ", its sample pins",
      [&](PanelServer &server, EventStreams &streams, int &port) { AddSignalRoutes(server, panel, streams, port); },
      [&] { panel.Tick(); }, [&] { panel.Stop(); });
}

}  // namespace

int PanelCommand(const PanelOptions &o) {
  GuardPlugins(o.load_timeout);
  const Plugin plugin(o.plugin);
  if (ViewOf(plugin) == PanelView::Signal) return ServeSignal(o, plugin);
  SessionSetup setup;
  setup.sample_rate = o.sample_rate;
  setup.block_size = 128;
  setup.panel = o.panel;
  setup.midi_in = o.midi_in;
  setup.settings = o.settings;
  for (const char *s : kPanelStartingPatch) setup.suggested.push_back(ParsePinSetting(s));
  PanelState panel(plugin, setup);
  for (const auto &note : panel.Notes()) std::fprintf(stderr, "semhost: %s\n", note.c_str());
  char what[64];
  std::snprintf(what, sizeof what, ", panel %dx%d", o.panel.width, o.panel.height);
  return Serve(
      o, plugin.Description().name + what,
      [&](PanelServer &server, EventStreams &streams, int &port) { AddPanelRoutes(server, panel, streams, port); },
      [&] { panel.Tick(); }, [&] { panel.Stop(); });
}

}  // namespace semhost
