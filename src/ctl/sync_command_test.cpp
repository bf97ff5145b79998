#include "ctl/sync_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ctl/test_status_db.h"
#include "orvane/scripted_http_client.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// One step as the last-steps route tells it.
nlohmann::json Step(std::uint64_t start, std::uint64_t end, std::uint64_t failures = 0, const char* error = nullptr) {
  return {{"runs", end == 0 ? 0 : 1},
          {"failures", failures},
          {"running", false},
          {"lastRun", nullptr},
          {"lastSuccess", nullptr},
          {"lastDurationSeconds", nullptr},
          {"lastError", error ? nlohmann::json(error) : nlohmann::json()},
          {"lastStartSequence", start},
          {"lastEndSequence", end}};
}

// A service whose loop the test moves on: each poll of the last-steps route answers the next page of
// `pages` (the last one again once all were given) and runs the matching action, if any.
class SyncCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("etc"));
    std::ofstream(dir_.File("etc/plovet.yaml"))
        << "unitName: plovet\nport: 8417\nbaseUrl: /api/plovet/v1\ndatabaseFile: " << dir_.File("plovet.db")
        << "\nlog:\n  type: file\n";
    http_->SetHandler([this](const ipc::HttpRequest& request) -> Result<ipc::HttpResponse> {
      ipc::HttpResponse response;
      if (request.method == "PUT") {
        EXPECT_EQ(request.url, "http://127.0.0.1:8417/api/plovet/v1/applications/sync");
        response.status = syncStatus_;
        return response;
      }
      EXPECT_EQ(request.url, "http://127.0.0.1:8417/api/plovet/v1/steps");
      const std::size_t at = std::min(polls_++, pages_.size() - 1);
      if (at < actions_.size() && actions_[at]) actions_[at]();
      response.status = 200;
      response.body = pages_[at].dump();
      return response;
    });
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  bool configDirSet_ = true;
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), {"plovetctl", "sync"});
    CtlContext context{[this](std::string_view key) { return key == "AGENT_UNIT_CFG_DIR" && configDirSet_ ? dir_.File("etc") : ""; },
                       out,
                       err,
                       http_,
                       std::chrono::milliseconds(50),
                       [this] { return now_; },
                       [this](std::chrono::milliseconds d) { now_ += d; },
                       dir_.File("installed/plovet.yaml")};
    const int status = CtlMain(args, context);
    return {status, out.str(), err.str()};
  }

  // A page: the sequence and the pull, push and report records.
  static nlohmann::json Page(std::uint64_t sequence, nlohmann::json pull, nlohmann::json push, nlohmann::json report) {
    return {{"sequence", sequence}, {"steps", {{"pull", pull}, {"push", push}, {"report", report}}}};
  }

  plovet::testing::TempDir dir_;
  std::shared_ptr<plovet::testing::ScriptedHttpClient> http_ = std::make_shared<plovet::testing::ScriptedHttpClient>();
  testing::FakeStatusDb db_{dir_.File("plovet.db")};
  std::chrono::steady_clock::time_point now_{};
  int syncStatus_ = 204;
  std::vector<nlohmann::json> pages_;
  std::vector<std::function<void()>> actions_;
  std::size_t polls_ = 0;
};

TEST_F(SyncCommandTest, WaitsForAPullThenAPushThenAReportAfterTheRequest) {
  db_.Add("ctx-1", "pol-a", "policy.backup", model::ApplicationStatus::Completed);
  pages_ = {
      Page(10, Step(9, 10), Step(7, 8), Step(5, 6)),     // before the request
      Page(12, Step(9, 10), Step(11, 12), Step(5, 6)),   // a push, but no pull yet after the request
      Page(14, Step(13, 14), Step(11, 12), Step(5, 6)),  // the pull
      Page(18, Step(13, 14), Step(15, 16), Step(17, 18)),
  };
  actions_ = {nullptr, nullptr, nullptr, [this] {
                db_.Add("ctx-2", "pol-a", "policy.backup", model::ApplicationStatus::Completed);
                db_.Add("ctx-3", "pol-f", "policy.firewall", model::ApplicationStatus::CompletedWithError, false,
                        std::pair{"ErrPolicyRejected", "no"});
              }};
  Outcome got = Run({"--wait", "-config", dir_.File("etc/plovet.yaml")});
  EXPECT_EQ(got.status, kSyncChanges | kSyncFailures) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_THAT(got.out, HasSubstr("added    policy.backup  pol-a  ctx-2  completed\n"));
  EXPECT_THAT(got.out,
              HasSubstr("failed   policy.firewall  pol-f  ctx-3  completed_with_error  ErrPolicyRejected: no\n"));
  EXPECT_THAT(got.out,
              HasSubstr("1 added, 0 updated, 0 revoked, 1 failed, 0 failed steps; pull, push and report ran in "));
  EXPECT_EQ(polls_, 4u);
}

TEST_F(SyncCommandTest, AStepThatFailedDuringTheWaitIsAFailure) {
  pages_ = {
      Page(6, Step(1, 2), Step(3, 4), Step(5, 6)),
      Page(12, Step(7, 8, 1, "POLM said 500"), Step(9, 10), Step(11, 12)),
  };
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncFailures) << got.err;
  EXPECT_THAT(got.out, HasSubstr("step failed  pull  1 time  POLM said 500\n"));
}

TEST_F(SyncCommandTest, AServiceThatStartsAgainDuringTheWaitIsFollowedFromItsNewStart) {
  pages_ = {
      Page(40, Step(35, 36, 2), Step(37, 38), Step(39, 40)),
      Page(6, Step(1, 2, 1, "POLM said 500"), Step(3, 4), Step(5, 6)),  // numbers below the first reading
  };
  Outcome got = Run({"--wait"});
  EXPECT_EQ(got.status, kSyncFailures) << got.err;
  EXPECT_THAT(got.out, HasSubstr("step failed  pull  1 time  POLM said 500\n"));
}

TEST_F(SyncCommandTest, WhatEndsWithoutAnAnswerIsStatusOneWithAReason) {
  pages_ = {Page(6, Step(1, 2), Step(3, 4), Step(5, 6))};  // nothing ever runs
  Outcome timedOut = Run({"--wait", "--timeout", "2s"});
  EXPECT_EQ(timedOut.status, kSyncNotDone);
  EXPECT_EQ(timedOut.err, "plovetctl: timed out after 2s waiting for the pull\n");
  EXPECT_EQ(timedOut.out, "");

  syncStatus_ = 503;
  Outcome unregistered = Run({"--wait"});
  EXPECT_EQ(unregistered.status, kSyncNotDone);
  EXPECT_THAT(unregistered.err, HasSubstr("answered 503: the service waits for the agent's registration"));

  // Flag errors are 1 too: 2 would say that changes were applied.
  EXPECT_EQ(Run({"--bogus"}).status, kSyncNotDone);
  Outcome badTimeout = Run({"--timeout", "0s"});
  EXPECT_EQ(badTimeout.status, kSyncNotDone);
  EXPECT_THAT(badTimeout.err, HasSubstr("invalid --timeout 0s"));
}

TEST_F(SyncCommandTest, WithoutTheFlagAndTheVariableTheInstalledConfigurationIsRead) {
  configDirSet_ = false;
  const std::string installed = dir_.File("installed/plovet.yaml");
  Outcome got = Run({});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "plovetctl: reading configuration " + installed + ": Config file \"" + installed + "\" not found\n");
  EXPECT_THAT(Run({"-h"}).err, HasSubstr("else " + installed + ")"));
}

TEST_F(SyncCommandTest, WithoutWaitOnlyAsks) {
  Outcome got = Run({});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "pull requested\n");
  ASSERT_EQ(http_->Requests().size(), 1u);
  EXPECT_EQ(http_->Requests()[0].method, "PUT");
}

}  // namespace
}  // namespace plovet::ctl
