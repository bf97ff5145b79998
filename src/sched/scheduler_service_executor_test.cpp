/*
 * Runs the scheduler-service executor with the real client on top of a fake transport, which hands
 * out pushed answers in order and records the requests. Each test therefore pushes one answer for
 * each request it expects, in the order the executor makes them, and then checks results, error
 * texts and recorded calls.
 */
#include "sched/scheduler_service_executor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateways/fake_transport.h"

namespace plovet::sched {
namespace {

struct ExecutorFixture : ::testing::Test {
  ExecutorFixture() {
    app.ID = "app-1";
    app.ContextID = "ctx-1";
    app.PolicyID = "pol-1";
    app.PolicyType = kScriptingPolicyType;
  }
  // Must stay declared before `executor`, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<testing::FakeTransport> transport = std::make_shared<testing::FakeTransport>();
  SchedulerServiceExecutor executor{
      std::make_shared<gateways::scheduler::Client>(gateways::scheduler::kSchedulerBasePath, transport), "/api/x"};
  model::Application app;
};

TEST_F(ExecutorFixture, ExecCreatesOneJobFromTheFirstItemAndReadsItBack) {
  // The create answer is not JSON and the call still succeeds, so its body is not needed. The
  // second answer serves the read that follows.
  transport->Push(201, "accepted");
  transport->Push(200, R"({"id": "SVC-ID", "nextRunTime": "2024-05-10T14:30:00.5+02:00", "enabled": true})");
  auto made = executor.Exec(UniversalSchedule{R"([ {"every": "1h",  "at": [1]} , {"second": true} ])", 2}, "S-1", app);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  ASSERT_TRUE(made->has_value());
  // The service's "SVC-ID" differs from the requested "S-1" to show which of the two ends up in
  // the record. The time text keeps its fraction and offset.
  EXPECT_EQ(**made, (model::Schedule{"SVC-ID", "app-1", "ctx-1", "pol-1", "2024-05-10T14:30:00.5+02:00"}));

  auto calls = transport->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/api/scheduler/jobs?validate_only=false");
  EXPECT_TRUE(calls[0].headers.empty());
  ASSERT_TRUE(calls[0].body.has_value());
  // Compared as raw text because the first item must pass through untouched, down to the double
  // blank after "1h",. The second item does not appear.
  EXPECT_EQ(*calls[0].body,
            R"({"schedule":{"every": "1h",  "at": [1]},"event":{"type":"PUT","receiver":"/api/x/sched",)"
            R"("payload":{"id":"S-1"}},"id":"S-1"})");
  auto body = nlohmann::json::parse(*calls[0].body);
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(calls[1].method, "GET");
  // The read uses the id the caller chose, not the one the service answers with.
  EXPECT_EQ(calls[1].path, "/api/scheduler/jobs/S-1");
}

TEST_F(ExecutorFixture, ExecFailures) {
  transport->Push(409, "job exists");
  auto rejected = executor.Exec(UniversalSchedule{"[{}]", 2}, "S-1", app);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message(), "create jobs failed with code 409 response: job exists");
  // A refused create ends Exec, so no read follows.
  EXPECT_EQ(transport->Calls().size(), 1u);

  transport->Push(201);
  transport->Push(404, "gone");
  auto unread = executor.Exec(UniversalSchedule{"[{}]", 2}, "S-2", app);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().message(), "get job by id failed with code 404 response gone");

  auto notAList = executor.Exec(UniversalSchedule{R"({"a": 1})", 2}, "S-3", app);
  ASSERT_FALSE(notAList.has_value());
  EXPECT_EQ(notAList.error().message(), "json: cannot unmarshal object into Go value of type []json.RawMessage");
  // One call from the first case and two from the second; the value that is not a list fails
  // before any request.
  EXPECT_EQ(transport->Calls().size(), 3u);
}

TEST_F(ExecutorFixture, AnEmptyListSchedulesNothing) {
  // JSON null counts as an empty list: success without a record, and nothing is sent.
  for (const char* value : {"[]", "null"}) {
    auto made = executor.Exec(UniversalSchedule{value, 2}, "S-1", app);
    ASSERT_TRUE(made.has_value()) << value;
    EXPECT_FALSE(made->has_value()) << value;
  }
  EXPECT_TRUE(transport->Calls().empty());
}

TEST_F(ExecutorFixture, CancelAndNextRunTimeGoToTheJob) {
  transport->Push(204);
  EXPECT_FALSE(executor.Cancel("S-1"));
  transport->Push(500, "down");
  EXPECT_EQ(executor.Cancel("S-1").message(), "delete job by id failed with code 500 response down");
  // An empty id is refused before the transport is used, which is why four calls are counted below
  // and not five.
  EXPECT_EQ(executor.Cancel("").message(), "job id is not specified");

  transport->Push(200, R"({"id": "S-1", "nextRunTime": "next tuesday"})");
  // The run time is handed on without being parsed, so even text that is no date comes back. It
  // must still be a JSON string, as the next answer shows.
  EXPECT_EQ(*executor.GetNextRunTime("S-1"), "next tuesday");
  transport->Push(200, R"({"id": "S-1", "nextRunTime": 7})");
  EXPECT_EQ(executor.GetNextRunTime("S-1").error().message(),
            R"(decode failed json: cannot unmarshal number into Go struct field Job.nextRunTime of type string )"
            R"(response {"id": "S-1", "nextRunTime": 7})");

  auto calls = transport->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method + " " + calls[0].path, "DELETE /api/scheduler/jobs/S-1");
  EXPECT_EQ(calls[2].method + " " + calls[2].path, "GET /api/scheduler/jobs/S-1");
  EXPECT_EQ(*executor.Dump(), "");
}

}  // namespace
}  // namespace plovet::sched
