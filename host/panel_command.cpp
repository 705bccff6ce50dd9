// semhost panel: both halves of one keyboard in the host, with its panel in a
// browser. The page only draws what the plug-in's pins say and forwards the
// pointer, the controls and the computer keyboard to the host; every bit of
// keyboard logic runs in the plug-in itself.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands.h"
#include "host_error.h"
#include "json_text.h"
#include "midi_file.h"
#include "panel_page.h"
#include "session.h"

namespace semhost {

namespace {

// Shared stop flag. The signal handler does nothing but set it; the ticker thread polls it, leaves
// its loop and stops the server, and the event streams end when they see it.
std::atomic<bool> g_stop{false};
extern "C" void OnSignal(int) { g_stop = true; }

// JSON has no infinity or NaN, so these become null. Other values keep six significant digits:
// 0.123456789 gives 0.123457 and 1234567 gives 1.23457e+06, both valid JSON numbers.
std::string Number(double v) {
  if (!std::isfinite(v)) return "null";
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// Everything the page shows, under one lock: the host makes one call at a
// time into the plug-in, whichever thread asks.
class Panel {
 public:
  // Throws HostError if the plug-in has no GUI half. The panel size is set before Open, and the
  // mutex is not taken, since no other thread can know the object yet.
  Panel(const Plugin &plugin, const PanelOptions &o) : m_o(o) {
    HostSettings s;
    s.sample_rate = o.sample_rate;
    s.block_size = 128;
    m_session = std::make_unique<Session>(plugin, s, true);
    if (!m_session->Gui()) throw HostError("'" + o.plugin + "' has no GUI half to show");
    m_session->Gui()->SetPanelSize(o.width, o.height);
    m_session->Open();
    // Taken after Open, so the time spent opening does not count as audio that the first Tick must
    // catch up on.
    m_start = std::chrono::steady_clock::now();
  }

  // Turns file times into absolute sample clocks, cutting off the fraction: 0.5 s at 44100 Hz is
  // clock 22050. PanelCommand calls this before the ticker starts, so Tick has not yet run the
  // clock past the first events.
  void ScheduleFile(const std::vector<TimedMidi> &events) {
    std::lock_guard<std::mutex> l(m_mutex);
    for (const auto &e : events)
      m_session->ScheduleMidiIn(e.message, static_cast<uint32_t>(e.seconds * m_o.sample_rate));
  }

  // Runs the audio half up to the wall clock.
  void Tick() {
    std::lock_guard<std::mutex> l(m_mutex);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The target comes from the whole time elapsed, not from adding one tick's worth, so uneven
    // sleeps do not add up. At 44100 Hz, ticks at 10 ms and 17 ms run to clocks 441 and 749; a
    // late tick just runs more samples.
    m_session->RunTo(static_cast<uint32_t>(seconds * m_o.sample_rate));
    ChangedLocked();
  }

  // Applies one pointer event and answers with the capture state the GUI half has afterwards,
  // which the page follows. An unknown type touches nothing and returns an empty string, which the
  // route turns into status 400.
  std::string Mouse(const std::string &type, int x, int y, int flags) {
    std::lock_guard<std::mutex> l(m_mutex);
    GuiInstance &g = *m_session->Gui();
    if (type == "down") g.MouseDown(x, y, flags);
    else if (type == "move") g.MouseMove(x, y, flags);
    else if (type == "up") g.MouseUp(x, y, flags);
    else return "";
    // Comes before ChangedLocked, so that pin changes it brings about are in the fingerprint that
    // wakes the event streams.
    m_session->Pump();
    ChangedLocked();
    return std::string("{\"capture\":") + (g.HasCapture() ? "true" : "false") + "}";
  }

  // Returns false for an unknown index or when a HostError comes from parsing or setting the
  // value; the route answers 400 for both. The index comes from the client, so Has must be asked
  // before Pin.
  bool SetPin(int index, const std::string &value) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_session->Pins().Has(index)) return false;
    const PinDescription &pin = m_session->Pins().Pin(index);
    try {
      m_session->SetPin(index, ParsePinValue(pin, value));
    } catch (const HostError &) {
      return false;
    }
    ChangedLocked();
    return true;
  }

  // Stamps the message with the audio half's present clock and runs nothing: the ticker's next
  // RunTo takes it from there. That is also why ChangedLocked is not called here.
  void MidiIn(int32_t word) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_session->ScheduleMidiIn(word, m_session->Audio().Clock());
  }

  // The page fetches this once and builds its controls from it before it opens the event stream. A
  // pin gets "range" or "list" if its type detail parses to that kind; a list item named On with
  // value 1 is written as ["On",1].
  std::string PinsJson() {
    std::lock_guard<std::mutex> l(m_mutex);
    std::string out = "{\"width\":" + std::to_string(m_o.width) + ",\"height\":" + std::to_string(m_o.height) +
                      ",\"pins\":[";
    const auto &pins = m_session->Pins().Pins();
    for (size_t i = 0; i < pins.size(); ++i) {
      const PinDescription &p = pins[i];
      out += (i ? "," : "") + std::string("{\"index\":") + std::to_string(p.index) + ",\"name\":" + JsonText(p.name) +
             ",\"direction\":\"" + DirectionName(p.direction) + "\",\"type\":\"" + DataTypeName(p.data_type) + "\"";
      if (p.type_detail) {
        const TypeDetail d = ParseTypeDetail(*p.type_detail);
        if (d.kind == TypeDetail::Range)
          out += ",\"range\":[" + std::to_string(d.low) + "," + std::to_string(d.high) + "]";
        if (d.kind == TypeDetail::List) {
          out += ",\"list\":[";
          for (size_t k = 0; k < d.items.size(); ++k)
            out += (k ? "," : "") + std::string("[") + JsonText(d.items[k].first) + "," +
                   std::to_string(d.items[k].second) + "]";
          out += "]";
        }
      }
      out += "}";
    }
    return out + "]}";
  }

  // The state for a client that has seen `midi_seen` MIDI Out messages.
  std::string StateJson(size_t &midi_seen) {
    std::lock_guard<std::mutex> l(m_mutex);
    const PinStore &s = m_session->Pins();
    std::string out = "{\"values\":[";
    // One entry per pin, in index order, because the page reads values by pin index. A MIDI pin
    // has no value to show but still gets a null: leaving it out would shift all later entries by
    // one.
    for (size_t i = 0; i < s.Size(); ++i) {
      const PinDescription &p = s.Pin(static_cast<int>(i));
      out += i ? "," : "";
      if (p.data_type == DT_REAL32) out += Number(s.Float(static_cast<int>(i)));
      else if (p.data_type == DT_STRING) out += JsonText(s.Text(static_cast<int>(i)));
      else if (p.data_type == DT_MIDI_STREAM) out += "null";
      else out += std::to_string(s.Bits(static_cast<int>(i)));
    }
    out += "],\"capture\":" + std::string(m_session->Gui()->HasCapture() ? "true" : "false") + ",\"midi\":[";
    const auto &midi = m_session->MidiOut();
    // Sends what this client has not had yet. With midi_seen at 3 and five messages in the list,
    // entries 3 and 4 go out and midi_seen becomes 5. The comma test compares with midi_seen, not
    // 0, since the first entry sent is seldom entry 0.
    for (size_t i = midi_seen; i < midi.size(); ++i) {
      char word[16];
      std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(midi[i].message));
      out += (i > midi_seen ? "," : "") + std::string("{\"t\":") + Number(midi[i].clock / m_o.sample_rate) +
             ",\"w\":\"" + word + "\",\"d\":" + JsonText(DescribeMidi(midi[i].message)) + "}";
    }
    midi_seen = midi.size();
    return out + "]}";
  }

  // Blocks until something changed after `version`, or the timeout.
  uint64_t WaitForChange(uint64_t version, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_mutex);
    // The condition is checked before sleeping, so a change made between two calls is not missed:
    // the versions already differ and the call returns at once. After a timeout without a change
    // the caller gets its own version back.
    m_changed.wait_for(l, timeout, [&] { return m_version != version || g_stop; });
    return m_version;
  }

 private:
  // The caller must hold m_mutex. The version moves on when the fingerprint differs from the last
  // one, so a tick that changes nothing wakes no stream. The first call finds m_last empty and
  // therefore counts as a change.
  void ChangedLocked() {
    // A cheap fingerprint: pin values and the MIDI Out count.
    std::string now;
    const PinStore &s = m_session->Pins();
    for (size_t i = 0; i < s.Size(); ++i) now += std::to_string(s.Bits(static_cast<int>(i))) + s.Text(static_cast<int>(i));
    // A MIDI message can go out without any pin value changing, so the count has to be part of the
    // fingerprint.
    now += "|" + std::to_string(m_session->MidiOut().size());
    if (now != m_last) {
      m_last = now;
      ++m_version;
      // Wakes all waiters, since several browser windows may each have a stream waiting here.
      m_changed.notify_all();
    }
  }

  PanelOptions m_o;
  // Guards the session, m_version and m_last. The public methods lock it themselves and it is not
  // recursive, so they must not call one another.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Starts at 1 because a new event stream starts at 0: the two differ, so a new client gets the
  // full state straight away.
  uint64_t m_version = 1;
  std::string m_last;
  std::unique_ptr<Session> m_session;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace

// Sets up the panel and the routes, binds the port, then starts the ticker thread and blocks in
// the server. The plug-in is declared before the panel and the panel before the server, so they
// are destroyed in the reverse order, after the routes that refer to the panel are done.
int PanelCommand(const PanelOptions &o) {
  const Plugin plugin(o.plugin);
  Panel panel(plugin, o);
  if (!o.midi_in.empty()) panel.ScheduleFile(ReadMidiFile(o.midi_in));

  httplib::Server server;
  // Still 0 while the routes are set up. The handler below holds it by reference and reads the
  // real port, which is stored before the server starts to listen.
  int port = 0;
  // Only this page may drive the plug-in: a request that names another
  // origin, or reaches us under another host name, is refused.
  server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
    const std::string self_ip = "127.0.0.1:" + std::to_string(port), self_name = "localhost:" + std::to_string(port);
    const std::string host = req.get_header_value("Host");
    const bool host_ok = host == self_ip || host == self_name;
    // A request without an Origin header passes this test, as browsers send none when they simply
    // open the page; the Host test still applies to it.
    const bool origin_ok = !req.has_header("Origin") || req.get_header_value("Origin") == "http://" + self_ip ||
                           req.get_header_value("Origin") == "http://" + self_name;
    // Unhandled lets the request go on to its route; Handled ends it here with the 403.
    if (host_ok && origin_ok) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPanelPage, "text/html; charset=utf-8");
  });
  server.Get("/api/pins", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(panel.PinsJson(), "application/json");
  });
  server.Post("/api/mouse", [&](const httplib::Request &req, httplib::Response &res) {
    // A missing parameter counts as 0. The mask on the flags keeps bits 4 and 8, which the page
    // sends for Shift and Ctrl: 13 becomes 12.
    const auto num = [&](const char *k) { return req.has_param(k) ? std::atoi(req.get_param_value(k).c_str()) : 0; };
    const std::string answer = panel.Mouse(req.get_param_value("type"), num("x"), num("y"), num("flags") & 0xC);
    if (answer.empty()) res.status = 400;
    res.set_content(answer.empty() ? "{}" : answer, "application/json");
  });
  server.Post("/api/pin", [&](const httplib::Request &req, httplib::Response &res) {
    // Without the has_param test a missing index would be read as 0 and set pin 0.
    const bool ok = req.has_param("index") &&
                    panel.SetPin(std::atoi(req.get_param_value("index").c_str()), req.get_param_value("value"));
    res.status = ok ? 200 : 400;
    res.set_content(ok ? "{}" : "{\"error\":\"no such pin or value\"}", "application/json");
  });
  server.Post("/api/midi", [&](const httplib::Request &req, httplib::Response &res) {
    // Base 0 accepts decimal as well as 0x notation. The page sends decimal: 6569104 is 0x643C90,
    // a note-on for note 60 with velocity 100.
    const unsigned long word = std::strtoul(req.get_param_value("word").c_str(), nullptr, 0);
    // The status byte is the lowest of three and must have its top bit set. A missing or
    // unreadable word parses as 0 and is refused by the same test.
    if (word > 0xFFFFFF || !(word & 0x80)) {
      res.status = 400;
      return;
    }
    panel.MidiIn(static_cast<int32_t>(word));
    res.set_content("{}", "application/json");
  });
  // Updates are pushed as they happen (server-sent events).
  server.Get("/events", [&](const httplib::Request &, httplib::Response &res) {
    // Kept on the heap and shared with the provider, which the server goes on calling after this
    // handler has returned. Each connection has its own pair, so a second window gets the whole
    // MIDI Out list from the start.
    auto seen = std::make_shared<size_t>(0);
    auto version = std::make_shared<uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [&panel, seen, version](size_t, httplib::DataSink &sink) {
      if (g_stop) return false;
      *version = panel.WaitForChange(*version, std::chrono::milliseconds(*version ? 15000 : 0));
      // The lock is free between the wait and this call. A change that slips in is already part of
      // this state; the next wait then returns at once and repeats the values, but not the MIDI
      // messages, as seen has moved on.
      const std::string msg = "data: " + panel.StateJson(*seen) + "\n\n";
      return sink.write(msg.data(), msg.size());
    });
  });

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
              plugin.Description().name.c_str(), o.width, o.height);
  // The next step blocks, and stdout may be a buffered pipe: without the flush a reader would not
  // see the port.
  std::fflush(stdout);

  // Runs beside the server, which holds the main thread. Stopping the server is done here and not
  // in the signal handler, which must stay down to a single store.
  std::thread ticker([&] {
    while (!g_stop) {
      panel.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
  });
  server.listen_after_bind();
  // The server may also return for a reason of its own. Setting the flag then lets the ticker
  // leave its loop, without which join would wait forever.
  g_stop = true;
  ticker.join();
  return 0;
}

}  // namespace semhost
