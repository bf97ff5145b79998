/*
 * Supplies the fakes and the ready-built client on which the scheduling tests run. A test loads
 * replies into the transport or answers into the units fake, calls the client, then reads back the
 * recorded calls and the captured log. The fakes are shared with the client, so what a test
 * changes after construction takes effect on the next call. Calls and log lines pile up for the
 * length of one test.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateways/fake_retryable_transport.h"
#include "sched/client.h"
#include "sched/fake_scheduler.h"
#include "sched/router.h"

namespace plovet::sched {

// The units gateway as the scheduling client uses it: Schedules answers what it is given and
// remembers the tag it was asked with.
class FakeUnits final : public gateways::units::UnitsClient {
 public:
  // Returns an error, as do Run and Validate, so that an unexpected use shows up as a failure.
  Error Deploy(const std::string&, const model::Policy&, model::ApplicationStatus) override { return unused(); }
  Error Run(const model::Policy&, const std::vector<std::string>&, const std::string&, const std::string&,
            const std::string&, const std::string&, const std::string&) override {
    return unused();
  }
  Result<std::vector<std::string>> Schedules(const model::Application&, const model::Policy&,
                                             const std::string& tag) override {
    tags.push_back(tag);
    return schedules;
  }
  Error Validate(const model::Application&, const model::Policy&) override { return unused(); }

  // Starts as a success with no answers. It is returned again on every call until a test replaces
  // it.
  Result<std::vector<std::string>> schedules = std::vector<std::string>{};
  std::vector<std::string> tags;

 private:
  static Error unused() { return Error("not used by the scheduling client"); }
};

// A client on fakes: units under "policy.backup*" (/api/u1 then /api/u2) and "policy.other"
// (/api/u3), the scripting type to its own executor through a router, logs captured.
class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() {
    router_->Executors[kScriptingPolicyType] = service_;
    router_->Default = local_;
    // The two pattern lists are separate: the first maps types to the units to ask, the last names
    // the types that are scheduled.
    client_ = NewClient(transport_, units_, "AGENT-1", router_, logger_,
                        {{"policy.backup*", {{"/api/u1", false}, {"/api/u2", true}}},
                         {"policy.other", {{"/api/u3", false}}}},
                        {"policy.backup.*", "policy.type.b"});
  }

  // Uses the same policy id and default type as Policy(); a test that passes another type should
  // pass it to both.
  static model::Application App(const std::string& type = "policy.backup.machine") {
    model::Application app;
    app.ID = "app-1";
    app.ContextID = "ctx-1";
    app.PolicyID = "pol-1";
    app.PolicyType = type;
    return app;
  }
  static model::Policy Policy(const std::string& type = "policy.backup.machine") {
    model::Policy policy;
    policy.ID = "pol-1";
    policy.Type = type;
    policy.JSON = R"({"id": "pol-1", "type": ")" + type + R"("})";
    return policy;
  }
  std::string Logs() const { return sink_->Text(); }

  std::shared_ptr<testing::FakeRetryableTransport> transport_ = std::make_shared<testing::FakeRetryableTransport>();
  std::shared_ptr<FakeUnits> units_ = std::make_shared<FakeUnits>();
  std::shared_ptr<FakeScheduler> local_ = std::make_shared<FakeScheduler>();
  std::shared_ptr<FakeScheduler> service_ = std::make_shared<FakeScheduler>();
  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  // Built from sink_, so it must stay declared after it. Debug level lets tests check low-level
  // lines too.
  std::shared_ptr<log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "test");
  std::shared_ptr<Client> client_;
};

}  // namespace plovet::sched
