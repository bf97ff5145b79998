/*
 * Checks how feature states are sorted into the two lists of the reply, and that a body which is
 * not JSON gives an error.
 */
#include "server/features_reply_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plovet::server {
namespace {

using ::testing::ElementsAre;

TEST(FeaturesReplyReaderTest, SplitsAvailableFromErroneousAndPassesParseErrors) {
  auto read = FeaturesReplyReader();
  auto logger = log::Logger::Discard();
  // Of the four features, "installed" and "unknown" count as available, "failed" as erroneous, and
  // "installing" appears in neither list.
  auto reply = read(R"({"features":[{"name":"edr","state":"installed"},)"
                    R"({"name":"fw","state":"failed","error":{"domain":"UC","code":"X","reason":"r"}},)"
                    R"({"name":"av","state":"unknown"},{"name":"dlp","state":"installing"}]})",
                    logger);
  ASSERT_TRUE(reply.has_value()) << reply.error().message();
  EXPECT_THAT(reply->availableFeatures, ElementsAre("edr", "av"));
  EXPECT_THAT(reply->erroneousFeatures, ElementsAre("fw"));
  EXPECT_FALSE(read("{not json", logger).has_value());
}

}  // namespace
}  // namespace plovet::server
