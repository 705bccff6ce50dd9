// The panel server's own rules: which Host and Origin are its own, and the
// bounded set of event streams.
#include <gtest/gtest.h>

#include "host/cli/panel/event_streams.h"
#include "host/cli/panel/routes.h"

using namespace semhost;

namespace {

TEST(PanelServer, OwnHostsAndOrigins) {
  struct Case {
    const char *host;
    int port;
    bool own;
  } cases[] = {
      {"127.0.0.1:8080", 8080, true},   {"localhost:8080", 8080, true},  {"127.0.0.1", 8080, false},
      {"127.0.0.1:8081", 8080, false},  {"evil.example:8080", 8080, false}, {"127.0.0.1:80", 80, true},
      {"127.0.0.1", 80, true},          {"localhost", 80, true},         {"127.0.0.1.evil.example", 80, false},
      {"", 8080, false},                {"[::1]:8080", 8080, false},     {"LOCALHOST:8080", 8080, false},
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

}  // namespace
