/*
 * Runs the watchdog check on small changes to one base configuration and reads the warning back as
 * JSON from a log kept in memory.
 */
#include "server/watchdog_bound.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace plovet::server {
namespace {

using namespace std::chrono_literals;

// The installed limits (a service answer within 60 s, a unit's within 15 s, the schedule tool's
// runs within 60 s), each case changing one of them.
config::Config Installed() {
  // These limits give pieces of 180 s, 45 s and 60 s, so service requests decide the gap until a
  // case brings another piece up to 180 s.
  config::Config c;
  c.ServiceRequestTimeout = 60s;
  c.UnitRequestTimeout = 15s;
  c.KalvetTimeout = 60s;
  return c;
}

// Slow units take 3 x 80 s = 240 s, exactly the 4 minute watchdog, and that already warns. The
// schedule tool's limit counts once, so 5 minutes stay 5.
TEST(WatchdogBoundTest, OneWarnNamesTheSettingsWhoseWorkCanOutlastTheWatchdog) {
  struct Case {
    const char* name;
    std::function<void(config::Config&)> change;
    Duration watchdog;
    const char* settings;  // nullptr: no warning
    const char* gap;
  } cases[] = {
      {"installed, under the unit's 4 minutes", [](config::Config&) {}, 4min, nullptr, ""},
      // A renewal after a 401 that has to sign on afresh: three exchanges of 60 s.
      {"installed, under 3 minutes", [](config::Config&) {}, 3min, "serviceRequestTimeout", "3m0s"},
      {"no watchdog", [](config::Config& c) { c.KalvetTimeout = 1h; }, 0s, nullptr, ""},
      {"a slow schedule tool", [](config::Config& c) { c.KalvetTimeout = 5min; }, 4min, "kalvetTimeout", "5m0s"},
      {"slow units", [](config::Config& c) { c.UnitRequestTimeout = 80s; }, 4min, "unitRequestTimeout", "4m0s"},
      {"units without a time limit", [](config::Config& c) { c.UnitRequestTimeout = -1s; }, 4min,
       "unitRequestTimeout", "unbounded"},
      {"two settings alike", [](config::Config& c) { c.UnitRequestTimeout = 60s; }, 3min,
       "serviceRequestTimeout, unitRequestTimeout", "3m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config = Installed();
    c.change(config);
    auto sink = std::make_shared<log::MemorySink>();
    log::Logger logger(sink, log::Format::Json, log::Level::Debug, "test");
    // The spacing is a tenth of the watchdog, 24 s for 4 minutes, too short to decide the gap in
    // these cases.
    EXPECT_EQ(WarnIfWatchdogCanFire(config, c.watchdog, c.watchdog / 10, logger), c.settings != nullptr);
    const std::vector<std::string> lines = sink->Lines();
    if (c.settings == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Stops the test here when there is no record, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(record.value("level", ""), "warn");
    EXPECT_EQ(record.value("settings", ""), c.settings);
    EXPECT_EQ(record.value("longest_gap", ""), c.gap);
  }
}

TEST(WatchdogBoundTest, RetryCountsAndBackoffsDoNotLengthenTheGap) {
  config::Config config = Installed();
  config.POLMClient.MaxRetryCount = 12;
  config.POLMClient.BackoffInterval = 10s;
  config.HonorRetryAfter = true;
  config.PullInterval = 1h;
  // Three exchanges of 60 s; the 12 retries, the 10 s backoff and the hour between pulls add
  // nothing.
  EXPECT_EQ(LongestKeepAliveGap(config, 24s).longest, 180s);
}

}  // namespace
}  // namespace plovet::server
