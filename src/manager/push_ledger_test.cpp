/*
 * Exercises the push ledger from two sides: through a harness manager whose pushes tell it each
 * outcome, and directly, with failures handed in by the test. The fixture tests seed storage,
 * script the unit's answers, push, move time by hand and then read the ledger. An entry has to
 * follow its application from the first failure through the backoff to success or giving up, while
 * the counts outlive it. The other tests cover reading and bounding a unit's answer, eviction at
 * the entry limit and the JSON document.
 */
#include "manager/push_ledger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "manager/push_fakes.h"

namespace plovet::manager {
namespace {

using namespace std::chrono_literals;
using S = model::ApplicationStatus;
using pushtest::App;
using pushtest::Pol;
using pushtest::PushHarness;

constexpr const char* kFirewallAnswer =
    R"({"domain":"FIREWALL","code":"INVALID_RULE","message":"port 99999 is out of range"})";

// Entries are looked up by application id, which App builds from the context: App("fw", ...) is
// found as "app-fw".
class PushLedgerTest : public ::testing::Test {
 protected:
  // Applications may share a policy, so it is stored only when storage does not have it yet.
  void Seed(const model::Application& app, const model::Policy& policy) {
    if (!h.storage->HasPolicy(policy.ID)) {
      ASSERT_FALSE(h.storage->AddPolicy(policy));
    }
    ASSERT_FALSE(h.storage->AddApplication(app));
  }
  // A unit that refuses or breaks does not make the push itself return an error, so this holds in
  // the failing scenarios too.
  void Push() { ASSERT_FALSE(h.manager->DeployPolicyStateToUnits()); }
  // Moves both the loop's time and the wall clock, as real time does.
  void Wait(Duration d) {
    // The backoff waits on the timers, while the ledger stamps failures with the clock. Moving
    // only one would part the real next attempt from the recorded nextAttempt.
    h.timers->Advance(d);
    h.clock->Advance(d);
  }
  // What the pull does with an application whose last deployment failed.
  void PullMarksForUpdate(const std::string& context) {
    for (model::Application app : h.storage->Apps()) {
      if (app.ContextID != context) continue;
      app.Status = S::ToUpdate;
      app.DeploymentError.reset();
      ASSERT_FALSE(h.storage->UpdateApplication(app));
    }
  }
  // An empty result means that the ledger holds no entry for the id, which is how the tests see
  // that a success was forgotten.
  std::optional<PushRetry> Retry(const std::string& id) {
    auto all = h.ledger->Retries();
    auto it = all.find(id);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }

  PushHarness h;
};

TEST_F(PushLedgerTest, ARefusedDeploymentKeepsTheUnitsAnswerAndTheNextAttemptUntilItIsAccepted) {
  Seed(App("fw", "pol-fw", "type.a", S::ToAdd), Pol("pol-fw", "type.a"));
  // Two refusals are scripted, so the third attempt gets the harness's default answer, an
  // acceptance.
  h.units->Answer("fw", pushtest::RefusedWith(kFirewallAnswer), 2);
  const SystemTime first = h.clock->Now();
  Push();

  auto retry = Retry("app-fw");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->action, PushAction::Deploy);
  EXPECT_EQ(retry->attempts, 1);
  EXPECT_EQ(retry->policyId, "pol-fw");
  EXPECT_EQ(retry->contextId, "fw");
  EXPECT_EQ(retry->lastFailure.at, first);
  EXPECT_EQ(retry->lastFailure.httpStatus, 400);
  EXPECT_EQ(retry->lastFailure.code, "INVALID_RULE");
  EXPECT_EQ(retry->lastFailure.message, "port 99999 is out of range");
  EXPECT_EQ(retry->nextAttempt, first + 30s);  // the first backoff interval
  EXPECT_TRUE(retry->afterPull) << "a refusal is stored as failed: only a pull asks for it again";

  // The pull asks for the update again; the push waits for the backoff, then is refused again.
  PullMarksForUpdate("fw");
  // The first wait is 30s: at 10s the push skips the application, and at 10s + 20s the second
  // attempt runs.
  Wait(10s);
  Push();
  EXPECT_EQ(Retry("app-fw")->attempts, 1) << "a push that waits is no attempt";
  Wait(20s);
  Push();
  retry = Retry("app-fw");
  EXPECT_EQ(retry->attempts, 2);
  // The second failure happened 30s after the first and is followed by the one-minute interval, so
  // the next attempt is due 90s after the first failure.
  EXPECT_EQ(retry->nextAttempt, first + 30s + 1min);

  PullMarksForUpdate("fw");
  Wait(1min);
  Push();
  EXPECT_FALSE(Retry("app-fw")) << "an accepted deployment is forgotten";
  // Forgetting the entry leaves the counts alone: both refusals stay counted beside the one
  // success.
  const PushCounts counts = h.ledger->Counts();
  EXPECT_EQ(counts.deployRefused, 2u);
  EXPECT_EQ(counts.deployed, 1u);
  EXPECT_EQ(counts.deployFailed, 0u);

  // A failure without a refusal keeps the row as it was: the backoff alone holds the next attempt.
  Seed(App("down", "pol-d", "type.a", S::ToAdd), Pol("pol-d", "type.a"));
  h.units->Answer("down", pushtest::Broken());
  Push();
  retry = Retry("app-down");
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->nextAttempt);
  EXPECT_FALSE(retry->afterPull);
}

TEST_F(PushLedgerTest, WhatThePushGaveUpOnHasNoNextAttempt) {
  // A revocation that fails five times drops the row: given up, and no revocation was done.
  Seed(App("gone", "pol-a", "type.a", S::ToDelete, true), Pol("pol-a", "type.a"));
  h.units->Answer("gone", pushtest::Broken(), 5);
  for (int i = 0; i < 5; ++i) {
    Push();
    if (i < 4) {
      auto retry = Retry("app-gone");
      ASSERT_TRUE(retry);
      EXPECT_TRUE(retry->nextAttempt) << i;
    }
    // Ten minutes is longer than any backoff interval reached here, so each of the five pushes
    // makes a real attempt.
    Wait(10min);
  }
  // The entry remains after the giving up, so the operator can still see the last failure of an
  // application that will not be retried.
  auto revoke = Retry("app-gone");
  ASSERT_TRUE(revoke);
  EXPECT_EQ(revoke->action, PushAction::Revoke);
  EXPECT_EQ(revoke->attempts, 5);
  EXPECT_FALSE(revoke->nextAttempt);
  EXPECT_FALSE(revoke->lastFailure.httpStatus) << "no unit answer is carried by this failure";
  // The 500 appears only inside the text; it is not parsed back into httpStatus.
  EXPECT_EQ(revoke->lastFailure.error, "got 500 while deploying policy to /u/deployment. Response: boom");

  // A single-try type is stored as failed at once.
  Seed(App("once", "pol-s", "type.single", S::ToAdd), Pol("pol-s", "type.single"));
  h.units->Answer("once", pushtest::Broken());
  Push();
  auto single = Retry("app-once");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->attempts, 1);
  EXPECT_FALSE(single->nextAttempt);

  const PushCounts counts = h.ledger->Counts();
  EXPECT_EQ(counts.revokeFailed, 5u);
  // The ledger counts a given-up revocation only as five failures, although the metrics recorder
  // reports its removal as a drop.
  EXPECT_EQ(counts.revoked + counts.dropped, 0u) << "a given-up revocation is no change";
  EXPECT_EQ(counts.deployFailed, 1u);
}

TEST_F(PushLedgerTest, RevocationsAndDropsThatSucceedAreCounted) {
  Seed(App("rev", "pol-a", "type.a", S::ToDelete, true), Pol("pol-a", "type.a"));
  Seed(App("drop", "pol-b", "type.a", S::ToRemoveWithoutRevokation), Pol("pol-b", "type.a"));
  Push();
  const PushCounts counts = h.ledger->Counts();
  EXPECT_EQ(counts.revoked, 1u);
  EXPECT_EQ(counts.dropped, 1u);
  EXPECT_TRUE(h.ledger->Retries().empty());
}

// The unit's answer as the operator sees it: a bounded code and message from an error record, the
// message under debug.msg, or the body itself.
TEST(PushFailureTest, TheUnitsAnswerIsReadAsAnErrorRecordAndBounded) {
  struct Case {
    std::string body;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  const std::string huge(5000, 'x');
  // A record longer than what an error quotes of a body: its code and message are still read.
  std::string details = "[";
  // The comma goes before every element but the first. The hundred elements take nearly 2900
  // characters, which puts code and message far behind the start of the body.
  for (int i = 0; i < 100; ++i) details += std::string(i ? "," : "") + R"({"rule":)" + std::to_string(i) + R"(,"why":"too wide"})";
  const std::string longRecord =
      R"({"domain":"FIREWALL","details":)" + details + R"(],"code":"INVALID_RULE","message":"port 99999 is out of range"})";
  // The message under debug is used when there is no top-level one. An empty body gives neither
  // field, and a JSON record whose fields have the wrong types does not fall back to the whole
  // body.
  const std::vector<Case> cases = {
      {longRecord, "INVALID_RULE", "port 99999 is out of range"},
      {kFirewallAnswer, "INVALID_RULE", "port 99999 is out of range"},
      {R"({"domain":"d","code":"C","debug":{"msg":"from debug"}})", "C", "from debug"},
      {"plain words", std::nullopt, "plain words"},
      {"", std::nullopt, std::nullopt},
      {R"({"code":7,"message":["not text"]})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PushFailure f = DescribePushFailure(pushtest::RefusedWith(c.body), SystemTime{});
    EXPECT_EQ(f.httpStatus, 400) << c.body;
    EXPECT_EQ(f.code, c.code) << c.body;
    EXPECT_EQ(f.message, c.message) << c.body;
  }
  PushFailure big = DescribePushFailure(pushtest::RefusedWith(R"({"message":")" + huge + R"("})"), SystemTime{});
  ASSERT_TRUE(big.message);
  EXPECT_TRUE(big.message->starts_with(std::string(PushLedger::kMessageLimit, 'x'))) << *big.message;
  // The margin leaves room for a short truncation mark: a 5000-character message must end up below
  // 256 + 40 = 296 characters.
  EXPECT_LT(big.message->size(), PushLedger::kMessageLimit + 40);
  EXPECT_LT(big.error.size(), PushLedger::kErrorLimit + 40);
}

TEST(PushLedgerBoundsTest, TheOldestFailureIsForgottenBeyondTheLimit) {
  auto clock = std::make_shared<plovet::testing::FakeClock>(SystemTime{} + 1000h);
  PushLedger ledger(clock);
  // The inclusive bound makes 10001 failures, one more than the limit, so exactly one entry,
  // app-c0, has to go.
  for (std::size_t i = 0; i <= PushLedger::kMaxEntries; ++i) {
    ledger.Failed(App("c" + std::to_string(i), "p", "t", S::ToAdd), PushAction::Deploy, Error("boom"), 30s);
    // Distinct failure times make it unambiguous which entry is the oldest.
    clock->Advance(1s);
  }
  auto retries = ledger.Retries();
  EXPECT_EQ(retries.size(), PushLedger::kMaxEntries);
  EXPECT_FALSE(retries.contains("app-c0"));
  EXPECT_TRUE(retries.contains("app-c1"));
}

TEST(PushLedgerJsonTest, TheDocumentNamesEveryFieldNullWhenUnknown) {
  auto clock = std::make_shared<plovet::testing::FakeClock>(SystemTime{} + 24h * 365 * 57);
  PushLedger ledger(clock);
  ledger.Failed(App("fw", "pol-fw", "type.fw", S::ToAdd), PushAction::Deploy, pushtest::RefusedWith(kFirewallAnswer),
                30s);
  ledger.Failed(App("gone", "pol-g", "type.g", S::ToDelete), PushAction::Revoke, Error("connection refused"),
                std::nullopt);
  const auto doc = nlohmann::json::parse(ledger.Json());
  const std::string since = FormatRFC3339(Time::FromSystem(clock->Now()));
  // The clock is not moved after the ledger is built, so its current time still equals the start
  // time.
  EXPECT_EQ(doc["since"], since);
  // The whole object is compared, so adding or renaming a counter has to change this expectation.
  // The 400 answer counts as refused, the bare connection error as failed.
  EXPECT_EQ(doc["counts"],
            nlohmann::json::parse(R"({"deployed":0,"deployRefused":1,"deployFailed":0,"revoked":0,
                                      "revokeRefused":0,"revokeFailed":1,"dropped":0})"));
  ASSERT_EQ(doc["retries"].size(), 2u);
  // Rows are expected in order of application id: "app-fw" sorts before "app-gone".
  const auto& fw = doc["retries"][0];
  EXPECT_EQ(fw["applicationId"], "app-fw");
  EXPECT_EQ(fw["policyType"], "type.fw");
  EXPECT_EQ(fw["action"], "deploy");
  EXPECT_EQ(fw["lastFailure"]["httpStatus"], 400);
  EXPECT_EQ(fw["lastFailure"]["code"], "INVALID_RULE");
  EXPECT_EQ(fw["nextAttempt"], FormatRFC3339(Time::FromSystem(clock->Now() + 30s)));
  EXPECT_EQ(fw["afterPull"], true);
  const auto& gone = doc["retries"][1];
  EXPECT_EQ(gone["action"], "revoke");
  // The document is const, and nlohmann's const operator[] needs the key to exist: unknown values
  // have to be written as null, not left out.
  EXPECT_TRUE(gone["lastFailure"]["httpStatus"].is_null());
  EXPECT_TRUE(gone["lastFailure"]["code"].is_null());
  EXPECT_TRUE(gone["lastFailure"]["message"].is_null());
  EXPECT_EQ(gone["lastFailure"]["error"], "connection refused");
  EXPECT_TRUE(gone["nextAttempt"].is_null());
  EXPECT_EQ(gone["afterPull"], false);
}

}  // namespace
}  // namespace plovet::manager
