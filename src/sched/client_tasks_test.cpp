// The scheduling client's tasks: definitions from the units, tasks posted to, cancelled in and
// polled from the task manager.
#include "sched/client_test_support.h"

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;

// Builds the task manager's answer to a POST. The id is pasted bare into "id" and quoted into
// "idString", so it has to be decimal digits to stay valid JSON: Created("11") gives
// {"id":11,"idString":"11",...}.
std::string Created(const std::string& id) {
  return R"({"id":)" + id + R"(,"idString":")" + id +
         R"(","state":"enqueued","enqueuedAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";
}

// Writes one "METHOD path" line per recorded call, so a single string comparison checks the
// number, order, methods and paths of the calls together. Bodies and headers are left out and need
// checks of their own.
std::string Calls(const testing::FakeRetryableTransport& transport) {
  std::string out;
  for (const auto& call : transport.Calls()) out += call.method + " " + call.path + "\n";
  return out;
}

// Differs on purpose from what gets posted: "90m" is rewritten and the unknown key "notPassedOn"
// is dropped.
const std::string kDefA = R"({"uuid":"a","type":"backup","queue":"q","priority":"high","execTimeout":"90m",)"
                          R"("cancellable":true,"notPassedOn":{"x":1}})";
// Already has the field order and form the client writes, so the posted body can be compared with
// this very text.
const std::string kDefB = R"({"uuid":"b","type":"backup","queue":"q","priority":"low","cancellable":false})";

// Replies are consumed in the order they are pushed, so the queue mirrors the expected traffic: a
// PUT to /api/u1, a PUT to /api/u2, then one POST per definition. The units are asked before the
// first POST goes out.
TEST_F(ClientFixture, AFiredScheduleAsksUnitsUntilOneHasNoTasksAndPostsEachDefinition) {
  // Three entries but two definitions: the null task in the middle is skipped without ending the
  // list, so kDefB after it is still posted.
  transport_->Push(200, R"({"tasks":[{"task":)" + kDefA + R"(},{"task":null},{"task":)" + kDefB + "}]}");
  transport_->Push(200, R"({"tasks":[]})");
  transport_->Push(201, Created("11"));
  transport_->Push(201, Created("12"));
  auto ids = client_->PolicySetTaskSchedule(App(), Policy(), "Machine 1");
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::string>{"11", "12"}));

  EXPECT_EQ(Calls(*transport_), "PUT /api/u1/tasks\nPUT /api/u2/tasks\nPOST /api/task_manager/v2/tasks\n"
                                "POST /api/task_manager/v2/tasks\n");
  auto calls = transport_->Calls();
  // A scheduled run is marked BY_SCHEDULE and carries one empty tag, not an empty list. The third
  // argument of PolicySetTaskSchedule ends up as the context name, and the agent id is the one
  // given to NewClient.
  EXPECT_EQ(*calls[0].body, R"({"policy":{"id":"pol-1","type":"policy.backup.machine"},"contextIds":["ctx-1"],)"
                            R"("resources":[{"id":"ctx-1"}],"context":[{"id":"ctx-1","agentId":"AGENT-1",)"
                            R"("name":"Machine 1"}],"startedByUser":"BY_SCHEDULE","tags":[""]})");
  // The definition is decoded and written again, not forwarded as text: 90 minutes becomes
  // 1h30m0s, and keys the client does not know disappear.
  EXPECT_EQ(*calls[2].body,
            R"({"uuid":"a","type":"backup","queue":"q","priority":"high","execTimeout":"1h30m0s","cancellable":true})");
  EXPECT_EQ(*calls[3].body, kDefB);
  for (const auto& call : calls) {
    EXPECT_TRUE(call.retryable);
    EXPECT_TRUE(call.headers.empty());
  }
  // The empty list from the second unit is logged but is no error; the definition gathered from
  // the first unit is still posted.
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"no tasks in response","policy_type":"policy.backup.machine",)"
                                R"("policy_id":"pol-1","app_id":"app-1")"));
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"schedv1: Task pushed","id":"12","state":"enqueued")"));
  // The definitions are logged as a JSON string inside the JSON log line, hence the escaped
  // quotes. Just the beginning is matched.
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"Received task definition from unit","td":"[{\"uuid\":\"a\")"));
}

// The user is the name if there is one, otherwise the login, and with neither the startedByUser
// field is left out altogether. The tag is sent as a one-element list even when it is empty.
TEST_F(ClientFixture, ARunOnDemandStartsTasksAsTheSessionsUser) {
  struct Case {
    std::string name, login, tag, body_tail;
  };
  for (const Case& c : std::vector<Case>{{"alice", "admin", "t1", R"("startedByUser":"alice","tags":["t1"]})"},
                                         {"", "admin", "", R"("startedByUser":"admin","tags":[""]})"},
                                         {"", "", "t", R"("tags":["t"]})"}}) {
    // A new transport and client for each case keep the call indexes starting at zero; one mapped
    // unit means exactly one PUT and one POST.
    auto transport = std::make_shared<testing::FakeRetryableTransport>();
    auto client = NewClient(transport, units_, "AGENT-1", router_, nullptr, {{"policy.*", {{"/api/u3", false}}}}, {});
    transport->Push(200, R"({"tasks":[{"task":)" + kDefB + "}]}");
    transport->Push(201, Created("7"));
    // Four of the arguments are plain strings in a row: tag, name, login, context name. Swapping
    // two of them would still compile, so the cases use different values for name and login.
    auto ids = client->PolicySetTaskUser(App(), Policy(), c.tag, c.name, c.login, "");
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_EQ(*ids, (std::vector<std::string>{"7"}));
    auto calls = transport->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // Matching up to the end of the body shows what is absent as well: in the third case "tags"
    // follows the context directly, with no startedByUser between them.
    EXPECT_THAT(*calls[0].body, ::testing::EndsWith(R"("context":[{"id":"ctx-1","agentId":"AGENT-1"}],)" + c.body_tail))
        << "an empty context name is left out";
  }
}

// Gathering is all or nothing. The first unit hands over a valid definition, and a failure at the
// second one must still keep it from being posted.
TEST_F(ClientFixture, DefinitionsThatCannotBeGatheredAreNotPosted) {
  struct Case {
    const char* name;
    std::string type;
    gateways::Response second;  // the answer of the second unit; the first answers one definition
    std::string error;
    std::string log;
  };
  const std::string prefix = "failed to retrieve tasks from unit, ";
  // One case for each step that can fail: finding the units for the type, sending the request, the
  // status, and decoding the body. The transport case has both a status (424) and an error, and is
  // reported as a failed request, not as a rejection. In the last case the timeout is the number 5
  // where a duration string such as "90m" is expected.
  std::vector<Case> cases = {
      {"type not mapped", "policy.unmapped", {}, prefix + "unsupported policy type: couldn't resolve policy.unmapped",
       R"("msg":"No urls in mapping","policyType":"policy.unmapped","mappings":"map[policy.backup*)"
       R"(:[/api/u1 /api/u2] policy.other:[/api/u3]]","policy_type":"policy.unmapped")"},
      {"transport fails", "policy.backup.x", {424, "", Error("socket closed")},
       prefix + "failed the PUT request to unit socket closed",
       R"("msg":"Failed the PUT request to unit","uri":"/api/u2/tasks","error":"socket closed")"},
      {"unit refuses", "policy.backup.x", {500, "down", {}},
       prefix + "schedules request is rejected down (500) for policy policy.backup.x(/api/u2/tasks)",
       R"("msg":"schedv1: Not OK status received from unit","input":"{\"policy\":)"},
      {"answer unreadable", "policy.backup.x", {200, R"({"tasks":[{"task":{"execTimeout":5}}]})", {}},
       prefix + R"(failed to unmarshal task {"tasks":[{"task":{"execTimeout":5}}]}, invalid duration)",
       R"("msg":"Failed to unmarshal task def","body":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<testing::FakeRetryableTransport>();
    auto sink = std::make_shared<log::MemorySink>();
    auto client = NewClient(transport, units_, "A", router_,
                            std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "t"),
                            {{"policy.backup*", {{"/api/u1", false}, {"/api/u2", false}}},
                             {"policy.other", {{"/api/u3", false}}}},
                            {});
    // Order matters: this one answers /api/u1, and the case's own reply answers /api/u2.
    transport->Push(200, R"({"tasks":[{"task":)" + kDefB + "}]}");
    transport->Push(c.second);
    auto ids = client->PolicySetTaskSchedule(App(c.type), Policy(c.type), "");
    ASSERT_FALSE(ids.has_value());
    // Compared by its beginning, since the decoding error may go on after the text given in the
    // case.
    EXPECT_THAT(ids.error().message(), ::testing::StartsWith(c.error));
    EXPECT_THAT(sink->Text(), HasSubstr(c.log));
    // Written in addition to the specific line above, whichever step failed, and it names the
    // application.
    EXPECT_THAT(sink->Text(), HasSubstr(R"("msg":"Failed to get tasks from unit","app_id":"app-1")"));
    for (const auto& call : transport->Calls()) EXPECT_NE(call.method, "POST");
  }
}

// Unlike gathering, posting is not all or nothing: tasks created before the failure stay, so the
// error has to tell the caller their ids.
TEST_F(ClientFixture, PostingStopsAtTheFirstFailureAndKeepsTheIdsCreatedBefore) {
  struct Case {
    const char* name;
    gateways::Response second;
    std::string error;
    std::string log;
  };
  // In the last case the task manager did answer 201, but idString is a number, not a string. The
  // id cannot be read, so it is missing from the reported ids although the status says the task
  // was created.
  std::vector<Case> cases = {
      {"transport fails", {-1, "", Error("connection reset")}, "connection reset",
       R"("msg":"schedv1: Failed to exec POST on","uri":"/api/task_manager/v2/tasks","error":"connection reset")"},
      {"refused", {400, "bad def", {}}, "POST /tasks is rejected bad def (400) for task(" + kDefB + ")",
       R"("msg":"schedv1: Received fail","status":400,"body":"bad def")"},
      {"created but unreadable", {201, R"({"idString":5})", {}},
       R"(failed to unmarshal task {"idString":5}, json: cannot unmarshal number into Go struct field )"
       R"(TaskShort.idString of type string)",
       R"("msg":"schedv1: Failed to unmarshal taskShort from POST /tasks")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<testing::FakeRetryableTransport>();
    auto sink = std::make_shared<log::MemorySink>();
    auto client = NewClient(transport, units_, "A", router_,
                            std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "t"),
                            {{"policy.*", {{"/api/u3", false}}}}, {});
    // Three definitions, so that there is one before the failure, the failing one, and one after
    // it that must not be sent.
    transport->Push(200, R"({"tasks":[{"task":)" + kDefA + R"(},{"task":)" + kDefB + R"(},{"task":)" + kDefB + "}]}");
    transport->Push(201, Created("21"));
    transport->Push(c.second);
    auto ids = client->PolicySetTaskUser(App(), Policy(), "", "u", "", "");
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().message(), c.error);
    // A failed Result has no value to hold the ids, so they travel inside the error as
    // CreatedTasks. The pointer is null when the error carries something else, which is why it is
    // checked before use.
    const auto* created = ids.error().As<CreatedTasks>();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->IDs, (std::vector<std::string>{"21"}));
    EXPECT_THAT(sink->Text(), HasSubstr(c.log));
    // One PUT and two POSTs make three calls; a fourth would mean posting went on after the
    // failure.
    EXPECT_EQ(transport->Calls().size(), 3u) << "the third definition is not posted";
  }
}

// 204, 404 and 409 all give an empty error, because in each case nothing is left to cancel. Other
// outcomes, here a 500 and a broken connection, are returned to the caller.
TEST_F(ClientFixture, CancellingATaskThatIsGoneSucceeds) {
  struct Case {
    gateways::Response reply;
    std::string error;
    std::string log;
  };
  // The 404 and 409 log texts contain a closing parenthesis followed by a quote, which would end a
  // plain R"( literal early; the x delimiter prevents that.
  for (const Case& c : std::vector<Case>{
           {{204, "", {}}, "", R"("msg":"[ltmCancel] Task deleted","id":"42")"},
           {{404, "", {}}, "", R"x("msg":"[ltmCancel] Task Not Found (task already completed or not found)","id":"42")x"},
           {{409, "", {}}, "", R"x("msg":"[ltmCancel] Task Conflict (task already completed)","id":"42")x"},
           {{500, "oops", {}}, "schedv1: failed to DELETE /task oops (500)",
            R"("msg":"[ltmCancel] failed to delete task","uri":"/api/task_manager/v2/tasks/42","status":500,"body":"oops")"},
           {{-1, "", Error("no socket")}, "schedv1: connectivity no socket",
            R"("msg":"[ltmCancel] failed to delete task","uri":"/api/task_manager/v2/tasks/42","error":"no socket")"}}) {
    SCOPED_TRACE(c.log);
    transport_->Push(c.reply);
    EXPECT_EQ(client_->PolicyCancelTask("42").message(), c.error);
    EXPECT_THAT(Logs(), HasSubstr(c.log));
    EXPECT_EQ(transport_->Calls().back().method + " " + transport_->Calls().back().path,
              "DELETE /api/task_manager/v2/tasks/42");
  }
  // An empty id is refused before a request is made, as the path would then name no task. The call
  // count stays at what the loop left.
  const size_t sent = transport_->Calls().size();
  EXPECT_EQ(client_->PolicyCancelTask("").message(), "null taskId");
  EXPECT_EQ(transport_->Calls().size(), sent);
}

// Ids are escaped before they become part of a path or query, so characters with a meaning in a
// URL remain part of the id.
TEST_F(ClientFixture, TaskIdsCannotReachBeyondTheirTask) {
  transport_->Push(204);
  transport_->Push(204);
  transport_->Push(200, R"({"items":[]})");
  EXPECT_FALSE(client_->PolicyCancelTask("../../scheduler/jobs"));
  EXPECT_FALSE(client_->PolicyCancelTask(".."));
  ASSERT_TRUE(client_->PolicyGetCompletedTasks({"1&state=x", "2#"}).has_value());
  auto calls = transport_->Calls();
  // With the slashes turned into %2F the id stays one path segment, and its dots can be left as
  // they are.
  EXPECT_EQ(calls[0].path, "/api/task_manager/v2/tasks/..%2F..%2Fscheduler%2Fjobs");
  // This id has no slash to escape and would be a parent segment by itself, so here the dots are
  // escaped.
  EXPECT_EQ(calls[1].path, "/api/task_manager/v2/tasks/%2E%2E");
  // Unescaped, the ampersand would add a state parameter to the query and the # would start a
  // fragment, cutting off the rest.
  EXPECT_EQ(calls[2].path, "/api/task_manager/v2/tasks?id=1%26state%3Dx&id=2%23");
}

// Builds a poll answer from id and state pairs. Each item gets a completedAt, running ones
// included, so a test using it shows that the state decides and not the timestamp.
std::string Collection(const std::vector<std::pair<std::string, std::string>>& tasks) {
  std::string items;
  for (const auto& [id, state] : tasks) {
    items += (items.empty() ? "" : ",") + std::string(R"({"id":)") + id + R"(,"idString":")" + id +
             R"(","state":")" + state + R"(","uuid":"u","completedAt":"2024-01-01T00:00:00Z"})";
  }
  return R"({"items":[)" + items + R"(],"size":)" + std::to_string(tasks.size()) + "}";
}

// Twenty ids go out as batches of 8, 8 and 4, one GET each, and the results are joined in batch
// order.
TEST_F(ClientFixture, CompletedTasksArePolledEightIdsAtATime) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 20; ++i) ids.push_back(std::to_string(i));
  transport_->Push(200, Collection({{"1", "completed"}, {"2", "running"}}));
  // The comparison of states is case-sensitive: "Completed" does not count, so 9 is missing from
  // the result while 10 is in it.
  transport_->Push(200, Collection({{"9", "Completed"}, {"10", "completed"}}));
  transport_->Push(200, Collection({{"20", "completed"}}));
  auto completed = client_->PolicyGetCompletedTasks(ids);
  ASSERT_TRUE(completed.has_value()) << completed.error().message();
  EXPECT_EQ(*completed, (std::vector<std::string>{"1", "10", "20"}));
  EXPECT_EQ(Calls(*transport_),
            "GET /api/task_manager/v2/tasks?id=1&id=2&id=3&id=4&id=5&id=6&id=7&id=8\n"
            "GET /api/task_manager/v2/tasks?id=9&id=10&id=11&id=12&id=13&id=14&id=15&id=16\n"
            "GET /api/task_manager/v2/tasks?id=17&id=18&id=19&id=20\n");
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"Pulled from LTM","task[0]":"{\"id\":1,)"));

  // A null item list is read as an empty one, not as a decoding failure.
  transport_->Push(200, R"({"items":null,"size":0})");
  auto none = client_->PolicyGetCompletedTasks({"5"});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_THAT(Logs(), HasSubstr(R"("msg":"Pulled from LTM zero tasks","tasks ids":["5"])"));

  // With no ids there is nothing to ask, so the call succeeds without a request.
  const size_t sent = transport_->Calls().size();
  auto empty = client_->PolicyGetCompletedTasks({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(transport_->Calls().size(), sent);
}

// A failed poll must come back as an error. An empty list would read as "not completed yet" and
// hide the failure.
TEST_F(ClientFixture, AFailedPollFailsTheWholeQuestion) {
  const std::string path = "/api/task_manager/v2/tasks?id=1";
  struct Case {
    gateways::Response reply;
    std::string error;
    std::string log;
  };
  for (const Case& c : std::vector<Case>{
           {{-1, "", Error("refused")}, "failed to poll ltm: connectivity refused " + path,
            R"("msg":"schedv1: failed to poll task","uri":")" + path + R"(","error":"refused")"},
           {{503, "busy", {}}, "failed to poll ltm: status 503 busy " + path,
            R"("msg":"schedv1: failed to poll tasks","status":503,"body":"busy","uri":")" + path + "\""},
           {{200, R"({"items":[{"completedAt":"yesterday"}]})", {}}, "failed to unmarshal poll result parsing time",
            R"("msg":"schedv1: Failed to unmarshal taskShort from GET /tasks","error":)"}}) {
    SCOPED_TRACE(c.error);
    transport_->Push(c.reply);
    auto completed = client_->PolicyGetCompletedTasks({"1"});
    ASSERT_FALSE(completed.has_value());
    EXPECT_THAT(completed.error().message(), ::testing::StartsWith("failed to get completed tasks " + c.error));
    EXPECT_THAT(Logs(), HasSubstr(c.log));
    // The first 20 characters are enough to tell the failures apart by kind: "failed to poll ltm:
    // " for the first two cases and "failed to unmarshal " for the third.
    EXPECT_THAT(Logs(), HasSubstr(R"("msg":"Failed to poll","error":")" + c.error.substr(0, 20)));
  }
}

}  // namespace
}  // namespace plovet::sched
