#include "gateways/orvane/log_fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace plovet::gateways::orvane {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Bodies travel into log records bounded: a large one keeps its start (secrets masked first) and
// its full size, and a request body stays valid JSON for the record.
TEST(LogFieldsTest, BodiesAreQuotedBoundedAfterMasking) {
  EXPECT_EQ(ReplyForLog(R"({"id":"a","secret":"s3cr3t"})"), R"({"id":"a","secret":"[MASKED]"})");
  EXPECT_EQ(JsonBodyForLog(std::string(R"({"id":"a"})")), R"({"id":"a"})");

  const std::string hugeText(64u << 10, 'x');
  EXPECT_THAT(ReplyForLog(hugeText), EndsWith("x...(truncated, 65536 bytes)"));
  EXPECT_LT(ReplyForLog(hugeText).size(), 4096u);

  const std::string hugeJson = R"({"secret":"s3cr3t","data":")" + hugeText + R"("})";
  const std::string reply = ReplyForLog(hugeJson);
  EXPECT_LT(reply.size(), 4096u);
  EXPECT_THAT(reply, Not(HasSubstr("s3cr3t")));

  const std::string request = JsonBodyForLog(hugeJson);
  EXPECT_LT(request.size(), 4096u);
  EXPECT_THAT(request, Not(HasSubstr("s3cr3t")));
  auto parsed = nlohmann::json::parse(request, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(parsed.is_string()) << request.substr(0, 200);
  EXPECT_THAT(parsed.get<std::string>(), HasSubstr("x...(truncated, "));
}

}  // namespace
}  // namespace plovet::gateways::orvane
