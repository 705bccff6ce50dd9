// semhost panel: both halves of one keyboard in the host, with its panel in a
// browser, served on 127.0.0.1 until Ctrl-C or SIGTERM.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "host/cli/commands.h"
#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/routes.h"
#include "host/core/host_error.h"

namespace semhost {

namespace {

// Event streams hold a worker each while open: at most kMaxStreams of them,
// and kRequestWorkers more that page loads and API calls always find.
constexpr size_t kMaxStreams = 32;
constexpr size_t kRequestWorkers = 16;
// The audio half runs on this cadence, as a host's audio thread would.
constexpr std::chrono::milliseconds kBlockCadence{5};

std::atomic<bool> g_stop{false};
extern "C" void OnSignal(int) { g_stop = true; }

void Configure(httplib::Server &server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + kRequestWorkers); };
  // No SO_REUSEPORT (httplib's default sets it): a port another server
  // listens on is an error, not a second server sharing its requests.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_tcp_nodelay(true);        // an event goes out when written
  server.set_keep_alive_timeout(1);    // an idle connection holds a worker this long, and delays a stop
  server.set_read_timeout(2, 0);
  server.set_payload_max_length(64 * 1024);
}

}  // namespace

int PanelCommand(const PanelOptions &o) {
  const Plugin plugin(o.plugin);
  SessionSetup setup;
  setup.sample_rate = o.sample_rate;
  setup.block_size = 128;
  setup.panel = o.panel;
  PanelState panel(plugin, setup);
  if (!o.midi_in.empty()) panel.ScheduleFile(ReadMidiFile(o.midi_in));

  httplib::Server server;
  EventStreams streams(kMaxStreams);
  int port = 0;
  Configure(server);
  AddPanelRoutes(server, panel, streams, port);
  if (o.port) {
    if (!server.bind_to_port("127.0.0.1", o.port))
      throw HostError("cannot listen on 127.0.0.1:" + std::to_string(o.port) + " (in use?)");
    port = o.port;
  } else {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw HostError("cannot listen on 127.0.0.1");
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("panel: http://127.0.0.1:%d/  (%s, panel %dx%d; Ctrl-C stops)\n", port,
              plugin.Description().name.c_str(), o.panel.width, o.panel.height);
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
  return 0;
}

}  // namespace semhost
