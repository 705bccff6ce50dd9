// threads.real-host for as long as it is asked: its least work however short
// the time, then on until the time has passed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "host/validator/validator.h"

using namespace semhost;

namespace {

TEST(ThreadChecks, RealHostDoesItsLeastWorkThenRunsForTheTimeAsked) {
  struct Case {
    double seconds;
    bool only_least;  // the time is up before the least work is done
  } cases[] = {{0, true}, {0.4, false}};
  for (const auto &c : cases) {
    check::Selection o;
    o.plugins = {"Ostinel.sem"};
    o.include = {"threads.real-host"};
    o.seed = 7;
    o.threads_seconds = c.seconds;
    o.in_process = true;
    const auto reports = check::RunChecks(o);
    ASSERT_EQ(reports.size(), 1u);
    const std::string &message = reports[0].result.message;
    ASSERT_EQ(reports[0].result.status, check::Status::Passed) << message;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m, std::regex(R"((\d+) blocks, .* ([0-9.]+) s$)"))) << message;
    const long blocks = std::stol(m[1]);
    if (c.only_least) {
      EXPECT_EQ(blocks, 1200) << message;
    } else {
      EXPECT_GE(blocks, 1200) << message;
      EXPECT_GE(std::stod(m[2]), c.seconds) << message;
    }
  }
}

}  // namespace
