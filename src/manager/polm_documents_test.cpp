/*
 * Feeds raw JSON replies through the policy manager client into one pull, to pin down how odd
 * documents end up in storage. Each case queues its replies on a fake transport, runs
 * SyncPolicyStateWithPOLM once, then compares the start of the error, the stored application ids
 * and the number of warnings about policies that did not arrive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateways/fake_retryable_transport.h"
#include "gateways/polm/client.h"
#include "manager/pull_test_support.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using namespace pull_testing;

// extra goes in after the fixed fields and so must begin with a comma. A key repeated there, such
// as sequenceId with the text "7", comes after the fixed value 1.
std::string AppJSON(const std::string& id, const std::string& context, const std::string& policy,
                    const std::string& extra = "") {
  return R"({"id":")" + id + R"(","context":{"id":")" + context + R"(","type":"machine"},"policy":{"id":")" + policy +
         R"(","type":"policy.backup"},"enabled":true,"sequenceId":1)" + extra + "}";
}

// A comma goes before every document but the first: A and B give {"items":[A,B]}, and no documents
// give an empty list.
std::string Items(const std::vector<std::string>& docs) {
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < docs.size(); ++i) out += (i > 0 ? "," : "") + docs[i];
  return out + "]}";
}

const std::string kPolicyP1 = R"({"items":[{"policy":[{"id":"P1","type":"policy.backup","enabled":true}]}]})";

// Documents as POLM sends them, read by the policy manager gateway, through one pull.
TEST(PolmDocumentsTest, PullOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> apps;
    std::string policies;  // the reply to the policies request; none when empty
    std::string pullError;  // prefix; "" for success
    std::vector<std::string> storedIDs;
    std::size_t policyWarnings;
  };
  // The first two fail while the applications are read, so no policies reply is queued. In
  // "duplicates" a1 and a2 share context and policy, and the later a2 is kept; in "policy absent"
  // the reply lacks P2, so a2 is dropped with one warning while a1 is still stored.
  const std::vector<Case> cases = {
      {"bad updatedAt", {AppJSON("a1", "c1", "P1", R"(,"updatedAt":"yesterday")")}, "",
       "fetching centralized applications: parsing time", {}, 0},
      {"wrong type", {AppJSON("a1", "c1", "P1", R"(,"sequenceId":"7")")}, "",
       "fetching centralized applications: ", {}, 0},
      {"missing policy", {R"({"id":"a1","context":{"id":"c1"},"enabled":true})"}, R"({"items":[]})", "", {}, 1},
      {"duplicates", {AppJSON("a1", "c1", "P1"), AppJSON("a2", "c1", "P1")}, kPolicyP1, "", {"a2"}, 0},
      {"policy absent", {AppJSON("a1", "c1", "P1"), AppJSON("a2", "c2", "P2")}, kPolicyP1, "", {"a1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<plovet::testing::FakeRetryableTransport>();
    auto log = std::make_shared<log::Logger>(std::make_shared<log::MemorySink>(), log::Format::Json,
                                             log::Level::Debug, "polm");
    auto client = std::make_shared<gateways::polm::Client>(transport, "AGENT", log,
                                                           PullHarness::Settings().policyMapping, false);
    PullHarness h(PullHarness::Settings(), client);
    // Replies are queued in the order of the requests: applications first, then policies.
    transport->Push(200, Items(c.apps));
    if (!c.policies.empty()) transport->Push(200, c.policies);

    Error err = h.manager.SyncPolicyStateWithPOLM();
    if (c.pullError.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(err.message().starts_with(c.pullError)) << err.message();
    }
    std::vector<std::string> stored;
    for (const auto& app : h.storage->apps) {
      EXPECT_EQ(app.Status, ApplicationStatus::ToAdd);
      stored.push_back(app.ID);
    }
    EXPECT_EQ(stored, c.storedIDs);
    EXPECT_EQ(h.Count("[addApps] Policy isn't fetched from POLM"), c.policyWarnings);
  }
}

}  // namespace
}  // namespace plovet::manager
