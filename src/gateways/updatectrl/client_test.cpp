/*
 * Checks the gateway over a fake transport, and ParseFeaturesReply and String on their own. The
 * client tests queue replies with Push, make calls that consume them in that order, then compare
 * the recorded requests and the text in the memory sink. Request bodies are compared as exact
 * strings, so a change of key order or of null against [] fails here.
 */
#include "gateways/updatectrl/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/fake_retryable_transport.h"

namespace plovet::gateways::updatectrl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::FakeRetryableTransport;

// The order of the fields matters: logger_ is built from sink_, and client_ from transport_ and
// logger_, so each must be declared after what it uses.
class UpdateCtrlClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "updatectrl");
  std::shared_ptr<FakeRetryableTransport> transport_ = std::make_shared<FakeRetryableTransport>();
  Client client_{transport_, logger_};
};

// Runs one Install per row on the same client, so a row must not depend on what an earlier one
// left behind.
TEST_F(UpdateCtrlClientTest, InstallPostsTheFeaturesWithRetriesAndMapsEveryStatus) {
  struct Case {
    int status;
    std::string body;
    OperationStatus want;
    std::vector<std::string> features;
    std::string error;
  };
  // The 202 rows cover an empty body, a mixed list and broken JSON. In the mixed list "a" is
  // installed and "u" unknown, so both come back, while "p" is installing and is left out. The 200
  // row pins that an ordinary success code is refused.
  const Case cases[] = {
      {204, "", OperationStatus::Done, {}, ""},
      {202, "", OperationStatus::Pending, {}, ""},
      {202, R"({"features":[{"name":"a","state":"installed"},{"name":"u","state":"unknown"},{"name":"p","state":"installing"}]})",
       OperationStatus::Pending, {"a", "u"}, ""},
      {409, "busy", OperationStatus::NotReady, {}, ""},
      {502, "", OperationStatus::NotReady, {}, ""},
      {503, "", OperationStatus::NotReady, {}, ""},
      {200, "ok", OperationStatus::Error, {}, "feature change request rejected: http code is 200, body is 'ok'"},
      {500, "boom", OperationStatus::Error, {}, "feature change request rejected: http code is 500, body is 'boom'"},
      {202, "{not json", OperationStatus::Error, {}, "parse error"},
  };
  for (const auto& c : cases) {
    transport_->Push(c.status, c.body);
    FeatureChange got = client_.Install({"f"});
    EXPECT_EQ(got.status, c.want) << c.status << " " << c.body;
    EXPECT_EQ(got.features, c.features) << c.status << " " << c.body;
    if (c.error.empty()) {
      EXPECT_FALSE(got.error) << got.error.message();
    } else {
      EXPECT_THAT(got.error.message(), HasSubstr(c.error));
    }
  }
  // The nine requests must be identical, since the reply has no influence on what is sent.
  for (const auto& call : transport_->Calls()) {
    EXPECT_TRUE(call.retryable);
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/api/update-controller/v1/ls_features");
    EXPECT_EQ(call.body, R"({"added":["f"],"removed":null,"current":null})");
  }
  // The first text comes from the 200 and 500 rows, the second from the row with broken JSON.
  EXPECT_THAT(sink_->Text(), HasSubstr("[featureChangeRequest] Update Controller: unknown status received"));
  EXPECT_THAT(sink_->Text(), HasSubstr("[featureChangeRequest] Update Controller: update parse failed"));
}

// The 400 for the second call is deliberate: it drives the branch that logs the lists at Error
// level, so the bad name passes through the log as well as the body.
TEST_F(UpdateCtrlClientTest, InvalidUtf8InAFeatureNameIsReplacedNotThrown) {
  transport_->Push(204, "");
  transport_->Push(400, "bad");
  // Neither byte can occur in UTF-8, so each is replaced by its own U+FFFD, written EF BF BD in
  // the expected bodies.
  const std::string bad = "feat\xff\xfe";
  FeatureChange installed = client_.Install({bad});
  EXPECT_EQ(installed.status, OperationStatus::Done) << installed.error.message();
  FeatureChange removed = client_.Remove({bad}, {"ok", bad});
  EXPECT_EQ(removed.status, OperationStatus::Error);
  ASSERT_EQ(transport_->Calls().size(), 2u);
  EXPECT_EQ(transport_->Calls()[0].body, "{\"added\":[\"feat\xEF\xBF\xBD\xEF\xBF\xBD\"],\"removed\":null,\"current\":null}");
  EXPECT_EQ(transport_->Calls()[1].body,
            "{\"added\":null,\"removed\":[\"feat\xEF\xBF\xBD\xEF\xBF\xBD\"],\"current\":[\"ok\",\"feat\xEF\xBF\xBD\xEF\xBF\xBD\"]}");
  EXPECT_THAT(sink_->Text(), HasSubstr("[featureChangeRequest] Update Controller: unknown status received"));
}

TEST_F(UpdateCtrlClientTest, TransportFailureIsReturnedAndLogged) {
  const Error failure("connection refused");
  // The reply holds both a status and an error. The error must win; read by its status alone, 424
  // would give the "rejected" message instead.
  transport_->Push(Response{424, "", failure});
  FeatureChange got = client_.Remove({"x"}, {"x", "y"});
  EXPECT_EQ(got.status, OperationStatus::Error);
  EXPECT_TRUE(got.error.Has(failure));
  EXPECT_THAT(sink_->Text(), HasSubstr("update client: Failed to POST"));
  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"added":null,"removed":["x"],"current":["x","y"]})");
}

// Goes through the four outcomes in turn: 204 and 202 count as success, 503 gives the fixed
// not-ready error, and 400 passes on the error of the request.
TEST_F(UpdateCtrlClientTest, InvalidateSendsTheCurrentFeaturesAndTurnsNotReadyIntoAnError) {
  transport_->Push(204);
  EXPECT_FALSE(client_.Invalidate({"a"}));
  transport_->Push(202, R"({"features":[]})");
  EXPECT_FALSE(client_.Invalidate({}));
  transport_->Push(503);
  Error notReady = client_.Invalidate({"a"});
  EXPECT_EQ(notReady.message(), "Update controller is not ready to serve the request");
  transport_->Push(400, "bad");
  EXPECT_EQ(client_.Invalidate({"a"}).message(), "feature change request rejected: http code is 400, body is 'bad'");

  auto calls = transport_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].path, "/api/update-controller/v1/invalidate_features");
  EXPECT_EQ(calls[0].body, R"({"added":null,"removed":null,"current":["a"]})");
  // The second call had an empty list, which must arrive as [] and not as null.
  EXPECT_EQ(calls[1].body, R"({"added":null,"removed":null,"current":[]})");
}

// Four entries cover the combinations: "a" is installed, "b" failed with an error, "c" is
// installed despite an error, and "d" is neither available nor in error, so it appears in no list.
TEST(ParseFeaturesReply, SplitsAvailableAndErroneousFeaturesAndLogsEntriesWithErrors) {
  auto sink = std::make_shared<log::MemorySink>();
  log::Logger logger(sink, log::Format::Json, log::Level::Debug, "t");
  auto reply = ParseFeaturesReply(
      R"({"features":[{"name":"a","state":"installed"},)"
      R"({"name":"b","state":"failed","error":{"domain":"d","reason":"r","code":"c"}},)"
      R"({"name":"c","state":"installed","error":{"domain":"d2","reason":"r2","code":"c2"}},)"
      R"({"name":"d","state":"removing"}]})",
      logger);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_THAT(reply->available, ElementsAre("a", "c"));
  EXPECT_THAT(reply->erroneous, ElementsAre("b"));
  auto lines = sink->Lines();
  // Two lines, for "b" and "c": being available does not keep an entry with an error out of the
  // log.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(R"("level":"warn")"));
  EXPECT_THAT(lines[0], HasSubstr("[ParseFeaturesReply] feature reported with error"));
  // The match spans several fields, so it also fixes their order in the line.
  EXPECT_THAT(lines[0], HasSubstr(R"("feature":"b","state":"failed","domain":"d","code":"c","reason":"r")"));
  EXPECT_THAT(lines[1], HasSubstr(R"("feature":"c")"));
}

TEST(ParseFeaturesReply, EmptyBodyNamesNothingAndMalformedBodiesFail) {
  auto logger = log::Logger::Discard();
  auto empty = ParseFeaturesReply("", *logger);
  ASSERT_TRUE(empty);
  EXPECT_THAT(empty->available, IsEmpty());
  EXPECT_THAT(empty->erroneous, IsEmpty());
  // In turn: unfinished JSON, a document that is no object, a "features" that is no list, a name
  // that is no string, and an error that is no object.
  for (const char* bad : {"[", "[1]", R"({"features":{}})", R"({"features":[{"name":1}]})",
                          R"({"features":[{"name":"a","error":"x"}]})"}) {
    EXPECT_FALSE(ParseFeaturesReply(bad, *logger)) << bad;
  }
}

TEST(OperationStatus, Texts) {
  EXPECT_EQ(String(OperationStatus::Error), "error");
  EXPECT_EQ(String(OperationStatus::Done), "done");
  EXPECT_EQ(String(OperationStatus::Pending), "pending");
  EXPECT_EQ(String(OperationStatus::NotReady), "not_ready");
  // The enum has a fixed int base, so casting 7 is well defined and reaches the fallback text.
  EXPECT_EQ(String(static_cast<OperationStatus>(7)), "unknown status: 7");
}

}  // namespace
}  // namespace plovet::gateways::updatectrl
