// semhost panel: both halves of one keyboard in the host, with its panel in a
// browser, served on 127.0.0.1 until Ctrl-C or SIGTERM.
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
#include <thread>

#include "host/cli/panel/panel_command.h"
#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/panel_server.h"
#include "host/cli/panel/routes.h"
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

}  // namespace

int PanelCommand(const PanelOptions &o) {
  GuardPlugins(o.load_timeout);
  const Plugin plugin(o.plugin);
  SessionSetup setup;
  setup.sample_rate = o.sample_rate;
  setup.block_size = 128;
  setup.panel = o.panel;
  setup.midi_in = o.midi_in;
  setup.settings = o.settings;
  for (const char *s : kPanelStartingPatch) setup.suggested.push_back(ParsePinSetting(s));
  PanelState panel(plugin, setup);
  for (const auto &note : panel.Notes()) std::fprintf(stderr, "semhost: %s\n", note.c_str());

  PanelServer server(Limits());
  EventStreams streams(kMaxStreams);
  int port = 0;
  Configure(server);
  AddPanelRoutes(server, panel, streams, port);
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
  std::printf("panel: http://127.0.0.1:%d/  (%s, panel %dx%d; Ctrl-C stops)\n", port, plugin.Description().name.c_str(),
              o.panel.width, o.panel.height);
  std::fflush(stdout);

  std::thread ticker([&] {
    try {
      auto next = std::chrono::steady_clock::now();
      while (!g_stop) {
        panel.Tick();
        next = std::max(next + kBlockCadence, std::chrono::steady_clock::now() - kBlockCadence);
        std::this_thread::sleep_until(next);
      }
    } catch (const HostError &e) {  // the sample clock ran out (after a day or so)
      std::fprintf(stderr, "semhost: %s\n", e.what());
    }
    panel.Stop();  // ends every event stream
    server.stop();
  });
  server.listen_after_bind();
  g_stop = true;
  ticker.join();
  server.Close();  // every connection at once, a trickling one too
  return 0;
}

}  // namespace semhost
