/*
 * Checks the score gateway against fakes: a test queues a reply, calls the client, then inspects
 * the recorded request or the returned error. One test puts the real retrying transport over a
 * FakeTransport instead, so that attempts can be counted on the wire. Shared builders supply fixed
 * measurements and a fixed score, and the expected JSON texts repeat their values by hand, so a
 * change to a builder must be matched there. An Error converts to true when it holds a failure, so
 * EXPECT_FALSE on a report means success.
 */
#include "gateways/gardix/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/fake_retryable_transport.h"
#include "gateways/fake_transport.h"
#include "gateways/orvane/client.h"
#include "testing/fakes.h"

namespace plovet::gateways::gardix {
namespace {

using ::plovet::testing::FakeRetryableTransport;

constexpr const char* kScorePath = "/api/cvss/v1/protection/score/linux";
// The exact body expected for Metrics(). It is compared as text, so key order and spacing count,
// and the collection errors must not show up in it.
constexpr const char* kMetricsJSON =
    R"({"headers":{"alg_version":3,"started_at":"2030-01-02T03:04:05Z","finished_at":"2030-01-02T03:04:06Z"},"data":{}})";

// Carries one entry in Errors on purpose: the encoded body has no trace of it, which the
// comparison with kMetricsJSON proves.
model::CollectionDataResult Metrics() {
  return model::CollectionDataResult{.Headers = {.AlgVersion = 3,
                                                 .StartedAt = *ParseRFC3339("2030-01-02T03:04:05Z"),
                                                 .FinishedAt = *ParseRFC3339("2030-01-02T03:04:06Z")},
                                     .Errors = {Error("not sent")}};
}

// The numbers differ from one another, so a swap of current and max, or of server version 7 and
// client version 8, shows up in the expected report. Firewall is the one metric set; the others
// stay 0 of 0.
model::ProtectionScore Score() {
  model::ProtectionScore score;
  score.ID = "s1";
  score.Score.Total = {42, 100};
  score.Score.Metrics.Firewall = {5, 10};
  score.Alg = {7, 8};
  score.Details.Os = model::ProtectionScoreOS{"Debian", "12"};
  return score;
}

TEST(ScoreGatewayTest, GetScoreForMetricsPostsTheMetricsAndDecodesTheScore) {
  // Both modes must send the same request; the recorded retryable flag is what tells them apart.
  for (bool retry : {true, false}) {
    auto transport = std::make_shared<FakeRetryableTransport>();
    transport->Push(200, Score().MarshalJSON());
    // Built with the forced route on, so the empty headers checked below show that the flag does
    // not reach scoring requests.
    Client client(transport, nullptr, true);
    auto score = client.GetScoreForMetrics(Metrics(), retry);
    ASSERT_TRUE(score) << score.error().message();
    EXPECT_EQ(*score, Score());
    auto calls = transport->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, kScorePath);
    EXPECT_EQ(calls[0].body, kMetricsJSON);
    EXPECT_TRUE(calls[0].headers.empty()) << "no extra headers, forced route or not";
    EXPECT_EQ(calls[0].retryable, retry);
  }
}

// The first two replies have no transport error and fail on status alone; 201 is refused too,
// since just 200 counts. The third carries an error, whose text "424: " must come back untouched
// rather than wrapped in a "got 424" message.
TEST(ScoreGatewayTest, GetScoreForMetricsFailures) {
  struct Case {
    Response reply;
    std::string want;
  } cases[] = {
      {{500, "boom", {}}, R"(got 500 while getting score on "/api/cvss/v1/protection/score/linux". Response: boom)"},
      {{201, "{}", {}}, R"(got 201 while getting score on "/api/cvss/v1/protection/score/linux". Response: {})"},
      {{424, "", Error("424: ")}, "424: "},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeRetryableTransport>();
    transport->Push(c.reply);
    auto score = Client(transport, nullptr, false).GetScoreForMetrics(Metrics(), true);
    ASSERT_FALSE(score) << c.want;
    EXPECT_EQ(score.error().message(), c.want);
  }
  auto transport = std::make_shared<FakeRetryableTransport>();
  // The status is right but "high" stands where a number belongs, so the failure has to come from
  // decoding the body.
  transport->Push(200, R"({"score":{"total":{"current":"high"}}})");
  EXPECT_FALSE(Client(transport, nullptr, false).GetScoreForMetrics(Metrics(), true)) << "a reply that does not decode";
}

// Over the real retrying transport: without retry a 500 is asked once; with retry it is asked again.
TEST(ScoreGatewayTest, RetryDecidesTheNumberOfAttempts) {
  // The wire answers 500, a status the classifier always retries. With a retry count of 2 that
  // makes 1 + 2 = 3 requests; without retry there is 1.
  for (bool retry : {false, true}) {
    auto wire = std::make_shared<::plovet::testing::FakeTransport>();
    // Three replies cover the longest run. With fewer, the last attempt would get the fake's "no
    // response queued" error and the message check would fail.
    for (int i = 0; i < 3; ++i) wire->Push(500, "busy");
    auto retrying = orvane::NewClientWithRetry(wire, nullptr, 2, std::chrono::seconds(1),
                                               std::make_shared<::plovet::testing::FakeSleeper>());
    auto score = Client(retrying->WithRetryableCodes({502, 409}), nullptr, false).GetScoreForMetrics(Metrics(), retry);
    ASSERT_FALSE(score);
    // The same text is expected in both modes: once the attempts are used up, the last 500 reaches
    // the gateway as a plain reply, which it reports by status.
    EXPECT_EQ(score.error().message(),
              R"(got 500 while getting score on "/api/cvss/v1/protection/score/linux". Response: busy)");
    EXPECT_EQ(wire->Calls().size(), retry ? 3u : 1u);
  }
}

// Runs the report with and without the forced route; the header is the one thing that may differ
// between the two requests.
TEST(ScoreGatewayTest, ReportSendsSixAttributesInOrder) {
  model::GardixData data{Metrics(), Score()};
  for (bool force : {false, true}) {
    auto transport = std::make_shared<FakeRetryableTransport>();
    transport->Push(204);
    EXPECT_FALSE(Client(transport, nullptr, force).ReportProtectionScore(data, "res-1"));
    auto calls = transport->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "PUT");
    EXPECT_EQ(calls[0].path, "/api/resource_manager/v1/epm/resources/res-1/attributes");
    EXPECT_TRUE(calls[0].retryable);
    EXPECT_EQ(GetHeader(calls[0].headers, "X-Proxy-ForceRoute"), force ? "external" : "");
    // GetHeader gives an empty text here for an absent header, so the count is needed to show that
    // none was sent.
    EXPECT_EQ(calls[0].headers.size(), force ? 1u : 0u);
    // Compared as text, so the order of the six attributes is checked too. Numbers and objects
    // appear bare and the date quoted; unset details are sent as null and unset metrics as zeros,
    // not left out.
    const std::string want =
        R"([{"key":"gardix_score_value","value":42},)"
        R"({"key":"gardix_score_server_version","value":7},)"
        R"({"key":"gardix_score_client_version","value":8},)"
        R"({"key":"gardix_score_assessment_date","value":"2030-01-02T03:04:05Z"},)"
        R"({"key":"gardix_score_metrics","value":{"antimalware":{"current":0,"max":0},"backup":{"current":0,"max":0},)"
        R"("firewall":{"current":5,"max":10},"vpn":{"current":0,"max":0},"disk_encryption":{"current":0,"max":0},)"
        R"("ntlm":{"current":0,"max":0}}},)"
        R"({"key":"gardix_score_details","value":{"os":{"name":"Debian","version":"12"},"windows_defender":null,)"
        R"("windows_firewall":null,"windows_server_backup":null,"bitlocker":null,"programs":{"antivirus":null,)"
        R"("antispyware":null,"firewall":null,"backup":null,"vpn":null,"disk_encryption":null}}}])";
    EXPECT_EQ(calls[0].body, want);
  }
}

// A 200 is a failure here, since a report succeeds with 204 alone. The 409 comes back as a status
// error because this fake hands out its queued reply without retrying.
TEST(ScoreGatewayTest, ReportFailures) {
  const std::string path = "/api/resource_manager/v1/epm/resources/res-1/attributes";
  struct Case {
    Response reply;
    std::string want;
  } cases[] = {
      {{200, "ok", {}}, R"(got 200 while reporting protection score on ")" + path + R"(". Response: ok)"},
      {{409, "conflict", {}}, R"(got 409 while reporting protection score on ")" + path + R"(". Response: conflict)"},
      {{424, "", Error("424: ")}, "424: "},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeRetryableTransport>();
    transport->Push(c.reply);
    EXPECT_EQ(Client(transport, nullptr, false).ReportProtectionScore({Metrics(), Score()}, "res-1").message(), c.want);
  }

  // Both parts are needed; nothing is sent without them.
  auto transport = std::make_shared<FakeRetryableTransport>();
  // No reply is queued, and the empty call record at the end proves that the check on both parts
  // runs before any request.
  Client client(transport, nullptr, false);
  EXPECT_TRUE(client.ReportProtectionScore({Metrics(), std::nullopt}, "res-1"));
  EXPECT_TRUE(client.ReportProtectionScore({std::nullopt, Score()}, "res-1"));
  EXPECT_TRUE(transport->Calls().empty());
}

// Slashes in an id become %2F, so "../../x" cannot add path elements; a bare ".." has its dots
// encoded as well; the "?" in "a b?c" becomes %3F and so cannot start a query.
TEST(ScoreGatewayTest, ResourceIdStaysOnePathElement) {
  struct Case {
    std::string id;
    std::string path;
  } cases[] = {
      {"../../x", "/api/resource_manager/v1/epm/resources/..%2F..%2Fx/attributes"},
      {"..", "/api/resource_manager/v1/epm/resources/%2E%2E/attributes"},
      {"a b?c", "/api/resource_manager/v1/epm/resources/a%20b%3Fc/attributes"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<FakeRetryableTransport>();
    transport->Push(204);
    EXPECT_FALSE(Client(transport, nullptr, false).ReportProtectionScore({Metrics(), Score()}, c.id));
    ASSERT_EQ(transport->Calls().size(), 1u);
    EXPECT_EQ(transport->Calls()[0].path, c.path);
  }
}

}  // namespace
}  // namespace plovet::gateways::gardix
