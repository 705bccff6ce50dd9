// The panel server's own rules: which Host and Origin are its own, the
// bounded set of event streams (the last one closing lets go of what its
// page held), and how a request is read whole and held to its limits before
// a handler sees it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/panel_command.h"
#include "host/cli/panel/panel_server.h"
#include "host/cli/panel/panel_state.h"
#include "host/cli/panel/request_reader.h"
#include "host/cli/panel/routes.h"

using namespace semhost;

namespace {

TEST(PanelServer, OwnHostsAndOrigins) {
  struct Case {
    const char *host;
    int port;
    bool own;
  } cases[] = {
      {"127.0.0.1:8080", 8080, true},
      {"localhost:8080", 8080, true},
      {"127.0.0.1", 8080, false},
      {"127.0.0.1:8081", 8080, false},
      {"evil.example:8080", 8080, false},
      {"127.0.0.1:80", 80, true},
      {"127.0.0.1", 80, true},
      {"localhost", 80, true},
      {"127.0.0.1.evil.example", 80, false},
      {"", 8080, false},
      {"[::1]:8080", 8080, false},
      {"LOCALHOST:8080", 8080, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsPanelHost(c.host, c.port), c.own) << c.host << " on " << c.port;
    EXPECT_EQ(IsPanelOrigin(std::string("http://") + c.host, c.port), c.own) << c.host << " on " << c.port;
  }
  EXPECT_FALSE(IsPanelOrigin("https://127.0.0.1:8080", 8080));
  EXPECT_FALSE(IsPanelOrigin("127.0.0.1:8080", 8080));
  EXPECT_FALSE(IsPanelOrigin("null", 8080));
}

TEST(PanelServer, StreamsPastTheLimitCloseTheOldestFirst) {
  EventStreams streams(3);
  bool evicted = true;
  auto a = streams.Open(&evicted);
  EXPECT_FALSE(evicted);
  auto b = streams.Open(), c = streams.Open();
  auto d = streams.Open(&evicted);
  EXPECT_TRUE(evicted);
  EXPECT_TRUE(a->closed);
  EXPECT_FALSE(b->closed || c->closed || d->closed);
  EXPECT_EQ(streams.Count(), 3u);
  EXPECT_FALSE(streams.Release(c));  // a page went away: room again, nothing closed, others left
  auto e = streams.Open(&evicted);
  EXPECT_FALSE(evicted);
  EXPECT_FALSE(b->closed);
  EXPECT_FALSE(streams.Release(a));  // releasing one already closed is harmless
  EXPECT_EQ(streams.Count(), 3u);
  EXPECT_FALSE(streams.Release(b) || streams.Release(d));
  EXPECT_TRUE(streams.Release(e));   // the last one
  EXPECT_FALSE(streams.Release(e));  // once
}

// Small limits, so each case shows its edge: a 160-byte head of at most 4
// header lines of 64 bytes, a 16-byte body.
const RequestLimits kSmall{160, 4, 16, 64};

TEST(PanelServer, RequestsAreReadWholeAndPassedOnWithTheirLength) {
  using S = RequestReader::Status;
  struct Case {
    const char *name;
    std::string in;
    S status;
    std::string out;  // Complete: the request passed on; Refused: the status, as text
    size_t left;      // Complete: bytes of the next request, not taken
  } cases[] = {
      {"a GET gets an empty body's length", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", S::Complete,
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 0},
      {"a POST without a length has an empty body (curl -X POST)", "POST /api/midi HTTP/1.1\r\nHost: h\r\n\r\n",
       S::Complete, "POST /api/midi HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 0},
      {"a body by its length, the next request left alone",
       "POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n", S::Complete,
       "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 18},
      {"a chunked body decoded, extensions and trailer dropped",
       "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\nT: 1\r\n\r\n",
       S::Complete, "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 0},
      {"100-continue answered here, not passed on",
       "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok", S::Complete,
       "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok", 0},
      {"waits for the rest of the body", "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nhalf", S::NeedMore, "", 0},
      {"waits for the rest of the head", "GET / HTTP/1.1\r\nHost: h\r\n", S::NeedMore, "", 0},
      {"a length over the limit", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", S::Refused, "413", 0},
      {"a length past any integer", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", S::Refused,
       "413", 0},
      {"chunks over the limit together", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n8\r\n",
       S::Refused, "413", 0},
      {"one huge chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffff\r\n", S::Refused, "413",
       0},
      {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", S::Refused, "400", 0},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", S::Refused,
       "400", 0},
      {"a length and chunks", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", S::Refused,
       "400", 0},
      {"another transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", S::Refused, "501", 0},
      {"a chunk size that is not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", S::Refused, "400",
       0},
      {"a chunk longer than its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", S::Refused,
       "400", 0},
      {"a header line ending in LF alone", "POST / HTTP/1.1\r\nX: 1\nContent-Length: 1\r\n\r\n", S::Refused, "400", 0},
      {"five header lines", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", S::Refused, "431", 0},
      {"header lines that never end", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF", S::Refused, "431",
       0},
      {"a header line over its size", "GET / HTTP/1.1\r\nA: " + std::string(62, 'x') + "\r\n\r\n", S::Refused, "431",
       0},
      {"a request line is not a header line", "GET /" + std::string(70, 'x') + " HTTP/1.1\r\n\r\n", S::Complete,
       "GET /" + std::string(70, 'x') + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0},
      {"a head over its size", "GET / HTTP/1.1\r\nA: " + std::string(150, 'x') + "\r\n\r\n", S::Refused, "431", 0},
      {"a head over its size, unfinished", "GET / HTTP/1.1\r\nA: " + std::string(150, 'x'), S::Refused, "431", 0},
      {"a trailer over the head's size",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " + std::string(160, 'x'), S::Refused, "431", 0},
  };
  for (const Case &c : cases) {
    // Whole, and a byte at a time as a slow client sends it: the same outcome.
    for (const bool trickled : {false, true}) {
      RequestReader reader(kSmall);
      std::string in;
      S status = S::NeedMore;
      for (size_t i = 0; i < c.in.size() && status == S::NeedMore; ++i) {
        in += trickled ? c.in.substr(i, 1) : c.in;
        if (!trickled) i = c.in.size();
        status = reader.Read(in);
      }
      const std::string what = std::string(c.name) + (trickled ? " (a byte at a time)" : "");
      ASSERT_EQ(status, c.status) << what << ": " << reader.Reason();
      if (status == S::Complete) {
        EXPECT_EQ(reader.Request(), c.out) << what;
        EXPECT_EQ(reader.Consumed(), c.in.size() - c.left) << what;
      }
      if (status == S::Refused) {
        EXPECT_EQ(std::to_string(reader.RefusedStatus()), c.out) << what;
        EXPECT_FALSE(reader.Reason().empty()) << what;
      }
    }
  }
}

TEST(PanelServer, ContinueIsDueOnceTheHeadIsIn) {
  RequestReader reader(kSmall);
  std::string in = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n";
  EXPECT_EQ(reader.Read(in), RequestReader::Status::NeedMore);
  EXPECT_FALSE(reader.ContinueDue());
  in += "\r\n";
  EXPECT_EQ(reader.Read(in), RequestReader::Status::NeedMore);
  EXPECT_TRUE(reader.ContinueDue());
  EXPECT_FALSE(reader.ContinueDue());
  in += "ok";
  EXPECT_EQ(reader.Read(in), RequestReader::Status::Complete);
  reader.Reset();  // the next request on the connection starts afresh
  EXPECT_EQ(reader.Read("GET / HTTP/1.1\r\n\r\n"), RequestReader::Status::Complete);
}

// `semhost panel` in this process: Ostinel as the panel starts it, its
// routes on a free loopback port, and the audio half on its cadence.
class LivePanel {
 public:
  LivePanel() : m_plugin("Ostinel.sem"), m_panel(m_plugin, Setup()), m_server(Limits()), m_streams(8) {
    AddPanelRoutes(m_server, m_panel, m_streams, m_port);
    m_port = m_server.BindToAnyPort("127.0.0.1");
    m_listener = std::thread([this] { m_server.listen_after_bind(); });
    m_ticker = std::thread([this] {
      while (!m_stop) {
        m_panel.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~LivePanel() {
    m_stop = true;
    m_ticker.join();
    m_panel.Stop();
    m_server.stop();
    m_listener.join();
    m_server.Close();
  }
  PanelState &Panel() { return m_panel; }
  EventStreams &Streams() { return m_streams; }
  int Port() const { return m_port; }

  // A raw connection that asks for /events and reads up to its first event;
  // closing it is a page gone without a word. -1 if that failed.
  int OpenStream() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return close(fd), -1;
    const std::string head = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n";
    (void)!write(fd, head.data(), head.size());
    std::string in;
    char buffer[4096];
    for (ssize_t n; in.find("data: ") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0;)
      in.append(buffer, static_cast<size_t>(n));
    return in.find("data: ") == std::string::npos ? (close(fd), -1) : fd;
  }
  // A POST to the API, answered with its status.
  int Post(const std::string &path) {
    httplib::Client client("127.0.0.1", m_port);
    const auto res = client.Post(path);
    return res ? res->status : -1;
  }

 private:
  static SessionSetup Setup() {
    SessionSetup setup;
    setup.block_size = 128;
    setup.panel = kBrowserPanelSize;
    for (const char *s : kPanelStartingPatch) setup.suggested.push_back(ParsePinSetting(s));
    return setup;
  }
  static ServerLimits Limits() {
    ServerLimits limits;
    limits.workers = 12;
    return limits;
  }
  Plugin m_plugin;
  PanelState m_panel;
  PanelServer m_server;
  EventStreams m_streams;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_listener, m_ticker;
};

// Waits up to `limit` for `done`.
template <class Done>
bool Within(std::chrono::milliseconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool SentNoteOff(PanelState &panel, const char *word) {
  uint64_t next = 0;
  const auto state = panel.State(next);
  for (const auto &m : state["midi"])
    if (m["w"] == word) return true;
  return false;
}

// A page closed with a key held leaves no note sounding: once its event
// stream, the last one open, is found closed (by its heartbeat), the host
// releases the mouse in the GUI half and ends the page's MIDI In notes. While
// another page is open, what is held stays held.
TEST(PanelServer, TheLastEventStreamClosingLetsGoOfWhatThePageHeld) {
  LivePanel live;
  const int first = live.OpenStream(), second = live.OpenStream();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(live.Post("/api/mouse?type=down&x=150&y=135&flags=0"), 200);  // E4, low on the panel
  ASSERT_EQ(live.Post("/api/midi?word=0x00643C90"), 200);                 // C4 from a computer key
  ASSERT_TRUE(live.Panel().HasCapture());

  close(first);
  ASSERT_TRUE(Within(std::chrono::seconds(5), [&] { return live.Streams().Count() == 1; }));
  EXPECT_TRUE(live.Panel().HasCapture()) << "a page is still open";
  EXPECT_FALSE(SentNoteOff(live.Panel(), "00004080"));

  close(second);
  EXPECT_TRUE(Within(std::chrono::seconds(5), [&] { return !live.Panel().HasCapture(); }));
  EXPECT_TRUE(Within(std::chrono::seconds(1), [&] {
    return SentNoteOff(live.Panel(), "00004080") && SentNoteOff(live.Panel(), "00003C80");
  })) << "MIDI Out ends the mouse's E4 and the computer key's C4";
}

}  // namespace
