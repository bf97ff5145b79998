/*
 * Tests the caching of the resource gateway over a real retrying transport with a fake one beneath
 * it. Replies are queued on the fake, and the number of recorded calls shows whether an answer
 * came from the cache or from a request.
 */
#include "gateways/wkr/client.h"

#include <gtest/gtest.h>

#include "gateways/orvane/client.h"
#include "gateways/fake_transport.h"
#include "testing/fakes.h"

namespace plovet::gateways::wkr {
namespace {

using testing::FakeTransport;

// One retry is allowed, and 502 and 409 are the codes that trigger it. The fields build on one
// another, so their order must stay.
class WKRClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::shared_ptr<RetryableTransport> retrying_ =
      orvane::NewClientWithRetry(transport_, nullptr, 1, std::chrono::seconds(1), std::make_shared<testing::FakeSleeper>())
          ->WithRetryableCodes({502, 409});
  Client client_{retrying_, nullptr};
};

// One reply is queued for two calls, so the second must be served from the cache. Of the two
// entries returned, the first is kept.
TEST_F(WKRClientTest, CachesTheFirstResource) {
  transport_->Push(200, R"({"data":[{"id":"r1","title":"t"},{"id":"r2","title":"u"}]})");
  for (int i = 0; i < 2; ++i) {
    Result<Resource> resource = client_.GetWKRResource(false);
    ASSERT_TRUE(resource.has_value()) << resource.error().message();
    EXPECT_EQ(resource->ID, "r1");
    EXPECT_EQ(resource->Title, "t");
  }
  ASSERT_EQ(transport_->Calls().size(), 1u);
  EXPECT_EQ(transport_->Calls()[0].method, "GET");
  EXPECT_EQ(transport_->Calls()[0].path, "/api/wkr/resources");
  EXPECT_EQ(transport_->Calls()[0].body, std::nullopt);
}

TEST_F(WKRClientTest, ForcedCallsAskAgainAndFailuresKeepTheCache) {
  transport_->Push(200, R"({"data":[{"id":"r1","title":"t"}]})");
  ASSERT_TRUE(client_.GetWKRResource(false).has_value());

  transport_->Push(200, R"({"data":[{"id":"r2","title":"u"}]})");
  EXPECT_EQ(client_.GetWKRResource(true)->ID, "r2");

  // The 502 row needs two replies, one for the first attempt and one for the retry, and the
  // message quotes the body of the last. 403 is not retried, so one reply is enough. In the last
  // row the transport itself fails, and its error is passed on without the "got ..." text.
  struct Case {
    std::vector<Response> replies;
    std::string want;
  } failures[] = {
      {{{200, R"({"data":[]})", {}}}, "no resource was returned"},
      {{{200, R"({"data":{}})", {}}}, "json: cannot unmarshal object into field GetWKRResourcesResponse.data of type list"},
      {{{403, "denied", {}}}, R"(got 403 while getting WKR resource on "/api/wkr/resources". Response: denied)"},
      {{{502, "", {}}, {502, "bad gateway", {}}}, R"(got 502 while getting WKR resource on "/api/wkr/resources". Response: bad gateway)"},
      {{{-1, "", Error("refused")}}, "424: "},
  };
  for (const auto& c : failures) {
    for (const auto& r : c.replies) transport_->Push(r);
    Result<Resource> forced = client_.GetWKRResource(true);
    ASSERT_FALSE(forced.has_value()) << c.want;
    EXPECT_EQ(forced.error().message(), c.want);
    // No reply is queued for this call: r2 has to come from the cache, untouched by the forced
    // call that just failed.
    Result<Resource> cached = client_.GetWKRResource(false);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->ID, "r2");
  }
}

// An empty list must not be remembered as an answer. The second call is not forced, yet it sends a
// request, which makes two in total.
TEST_F(WKRClientTest, NothingCachedAfterAFailure) {
  transport_->Push(200, R"({"data":[]})");
  EXPECT_FALSE(client_.GetWKRResource(false).has_value());
  transport_->Push(200, R"({"data":[{"id":"r3","title":"v"}]})");
  EXPECT_EQ(client_.GetWKRResource(false)->ID, "r3");
  EXPECT_EQ(transport_->Calls().size(), 2u);
}

}  // namespace
}  // namespace plovet::gateways::wkr
