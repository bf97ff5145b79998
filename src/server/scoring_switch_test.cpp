/*
 * Checks through the JSON records in a memory sink that CheckGardix answers true on this build
 * with and without a cloud registration, each for its own reason.
 */
#include "server/scoring_switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plovet::server {
namespace {

using ::testing::HasSubstr;

TEST(ScoringSwitchTest, LinuxAlwaysTurnsScoringOff) {
  struct Case {
    bool cloud;
    std::string record;
  } cases[] = {
      {false, R"("msg":"ScoringLoopScoringLoop: Gardix scoring is disabled for on-prem installations")"},
      {true, R"j("msg":"ScoringLoopScoringLoop: Gardix scoring is disabled (unsupported platform)","platform":"linux")j"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<log::MemorySink>();
    ScoringSwitch scoring(true, std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "plovet"));
    EXPECT_TRUE(scoring.GardixEnabled());
    // The on-prem test comes first in CheckGardix, so cloud=false does not log the platform
    // record.
    EXPECT_TRUE(scoring.CheckGardix(c.cloud)) << c.cloud;
    EXPECT_THAT(sink->Text(), HasSubstr(c.record));
  }
}

}  // namespace
}  // namespace plovet::server
