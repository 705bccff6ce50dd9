// The panel server's own rules: which Host and Origin are its own, the
// bounded set of event streams, and how a request is read whole and held to
// its limits before a handler sees it.
#include <gtest/gtest.h>

#include "host/cli/panel/event_streams.h"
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
  streams.Release(c);  // a page went away: room again, nothing closed
  auto e = streams.Open(&evicted);
  EXPECT_FALSE(evicted);
  EXPECT_FALSE(b->closed);
  streams.Release(a);  // releasing one already closed is harmless
  EXPECT_EQ(streams.Count(), 3u);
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

}  // namespace
