// semhost panel: both halves of one keyboard in the host, with its panel in a
// browser, served on 127.0.0.1 until Ctrl-C.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include "host/cli/commands.h"
#include "host/cli/panel/routes.h"
#include "host/core/host_error.h"

namespace semhost {

namespace {
std::atomic<bool> g_stop{false};
extern "C" void OnSignal(int) { g_stop = true; }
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
  int port = 0;
  AddPanelRoutes(server, panel, port);
  if (o.port) {
    if (!server.bind_to_port("127.0.0.1", o.port)) throw HostError("cannot listen on 127.0.0.1:" + std::to_string(o.port));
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

  // The audio half runs on a 5 ms cadence, as a host's audio thread would.
  std::thread ticker([&] {
    try {
      while (!g_stop) {
        panel.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } catch (const HostError &e) {  // the sample clock ran out (after a day or so)
      std::fprintf(stderr, "semhost: %s\n", e.what());
    }
    panel.Stop();
    server.stop();
  });
  server.listen_after_bind();
  g_stop = true;
  ticker.join();
  return 0;
}

}  // namespace semhost
