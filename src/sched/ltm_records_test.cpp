#include "sched/ltm_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sched/unit_tasks.h"

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;

// Wraps `def` as the single task of a put-tasks answer, so a definition is read nested, as units
// send it. `def` is pasted in unescaped and must be a whole JSON value, unless a parse failure is
// wanted.
Result<ltm::TaskDef> ReadDef(const std::string& def) {
  auto answer = UnmarshalPutTasksResponse(R"({"tasks":[{"task":)" + def + "}]}");
  if (!answer) return Fail(answer.error());
  // A null task reads without error but leaves an empty entry, so this check must come before the
  // dereference below.
  if (answer->Tasks.size() != 1 || !answer->Tasks[0]) return Fail(Error("no definition"));
  return *answer->Tasks[0];
}

TEST(LtmRecordsTest, ADefinitionIsPassedOnWithItsOwnMembersOnlyAndCanonicalDurations) {
  // Covers three ways a member can change on its way through: "unknown" is dropped, empty or zero
  // members such as "lifeTime":"0s" vanish, and equal durations get one spelling, so "90m" and
  // "1.5h" both come out as "1h30m0s".
  auto def = ReadDef(R"({"uuid":"u-1","type":"backup","queue":"q","priority":"high","unknown":[1,2],
    "heartBeatInterval":"90m","queueTimeout":"0.5s","ackTimeout":"1.5h","execTimeout":"-2m","lifeTime":"0s",
    "maxAssignCount":3,"maxFailCount":0,"cancellable":false,"startedByUser":"",
    "policy":{"id":"p","type":"t","name":""},"resource":{"id":"r","type":"machine","name":"M"},
    "tags":["a"],"affinity":{"agentId":"A","clusterId":""},"argument":{ "z": [1, 2.50], "a": "<" },
    "workflowId":-4,"context":{"k2":null,"k1":{"n": 1}},"progress":{"current":1,"total":9},
    "webHooks":{"cancel":{"verb":"POST","url":"/x","headers":{"H":["v"]},"body":"aGk="}}})");
  ASSERT_TRUE(def.has_value()) << def.error().message();
  // The body is held decoded, so "aGk=" reads as two bytes and is encoded again when written.
  EXPECT_EQ(def->WebHooks->Cancel->Body, "hi");
  // Raw members are compacted and "<" is escaped, but 2.50 keeps its digits and "z" stays before
  // "a". The context names are sorted instead, k1 before k2, because they live in a std::map.
  EXPECT_EQ(*def->MarshalJSON(),
            R"({"uuid":"u-1","type":"backup","queue":"q","priority":"high","heartBeatInterval":"1h30m0s",)"
            R"("queueTimeout":"500ms","ackTimeout":"1h30m0s","execTimeout":"-2m0s","maxAssignCount":3,)"
            R"("cancellable":false,"policy":{"id":"p","type":"t"},"resource":{"id":"r","type":"machine","name":"M"},)"
            R"("tags":["a"],"affinity":{"agentId":"A"},"argument":{"z":[1,2.50],"a":"\u003c"},"workflowId":-4,)"
            R"("context":{"k1":{"n":1},"k2":null},"progress":{"current":1,"total":9},)"
            R"("webHooks":{"cancel":{"verb":"POST","url":"/x","headers":{"H":["v"]},"body":"aGk="}}})");

  ltm::TaskDef bare;
  EXPECT_EQ(*bare.MarshalJSON(), R"({"uuid":"","type":"","queue":"","priority":"","cancellable":false})");
}

TEST(LtmRecordsTest, UnreadableDefinitionsAreErrors) {
  // Each definition breaks one rule: a duration must be text with a unit, so 30 and "5" both fail,
  // and counts must fit uint32_t, where 4294967296 is one past the maximum.
  for (const char* def : {R"({"execTimeout":30})", R"({"lifeTime":"soon"})", R"({"lifeTime":"5"})",
                          R"({"maxFailCount":-1})", R"({"maxAssignCount":4294967296})", R"({"tags":"a"})",
                          R"({"cancellable":"yes"})", R"({"policy":[]})", R"({"context":[1]})",
                          R"({"webHooks":{"cancel":{"body":"not base64!"}}})", R"("text")"}) {
    EXPECT_FALSE(ReadDef(def).has_value()) << def;
  }
  EXPECT_FALSE(UnmarshalPutTasksResponse(R"({"tasks":{}})").has_value());
  EXPECT_FALSE(UnmarshalPutTasksResponse("[").has_value());
  // A null element, a null task and a missing task each keep their place as an empty entry, so
  // positions still match the request's list.
  auto nulls = UnmarshalPutTasksResponse(R"({"tasks":[null,{"task":null},{}]})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->Tasks.size(), 3u);
  for (const auto& t : nulls->Tasks) EXPECT_FALSE(t.has_value());
}

TEST(LtmRecordsTest, TaskManagerAnswersAreRead) {
  // The null "completedAt" has to leave the optional empty rather than fail as an unreadable time.
  auto created = ltm::UnmarshalTaskShort(R"({"id":7,"idString":"7","state":"enqueued","tenant":{"id":"t"},
    "enqueuedAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:01Z","completedAt":null,
    "result":{"code":"ok","warnings":[{"domain":"D","code":"C","context":{"b":2,"a":"x"}}],"payload":{"p":1}}})");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->IDString, "7");
  EXPECT_EQ(created->Tenant.ID, "t");
  EXPECT_FALSE(created->CompletedAt.has_value());
  ASSERT_TRUE(created->Result.has_value());
  EXPECT_EQ(created->Result->Payload, R"({"p":1})");
  ASSERT_EQ(created->Result->Warnings.size(), 1u);
  // The context is given as b, a but printed as a, b, since nlohmann::json keeps object members
  // sorted by name.
  EXPECT_EQ(created->Result->Warnings[0].String(), R"(tmgr error: domain: D, reason: C, context: {"a":"x","b":2})");

  // Definition members such as "execTimeout" sit in the same JSON object as the task manager's
  // own, matching Task's inheritance from TaskDef.
  auto polled = ltm::UnmarshalTaskCollection(R"({"items":[{"uuid":"u","execTimeout":"1m","ID":3,"IdString":"3",
    "state":"completed","assignCount":2,"blockers":[{"taskId":3,"issue":{"i":1}}],"executor":{"id":"e"}}],"size":1})");
  ASSERT_TRUE(polled.has_value()) << polled.error().message();
  ASSERT_EQ(polled->Items.size(), 1u);
  const ltm::Task& task = polled->Items[0];
  EXPECT_EQ(task.ID, 3) << "keys match without regard to case";
  EXPECT_EQ(task.IDString, "3");
  EXPECT_EQ(task.ExecTimeout, std::chrono::minutes(1));
  EXPECT_EQ(task.AssignCount, 2u);
  EXPECT_EQ(task.Blockers.at(0).Issue, R"({"i":1})");
  EXPECT_EQ(task.Executor->ID, "e");

  // The error text names the path of members down to the bad one, without the item's index.
  EXPECT_THAT(ltm::UnmarshalTaskCollection(R"({"items":[{"state":1}]})").error().message(),
              HasSubstr("TaskCollection.items.state of type string"));
  EXPECT_FALSE(ltm::UnmarshalTaskCollection(R"({"items":[{"enqueuedAt":"today"}]})").has_value());
  EXPECT_FALSE(ltm::UnmarshalTaskShort("[]").has_value());
  // A default Context is JSON null, not an empty object, hence "null" at the end.
  EXPECT_EQ(ltm::Error{}.String(), "tmgr error: domain: , reason: , context: null");
}

TEST(LtmRecordsTest, TruncatedAnswersFailCleanly) {
  const std::string collection = R"({"items":[{"uuid":"u","execTimeout":"1m","id":3,"idString":"3","state":"done",)"
                                 R"("webHooks":{"cancel":{"headers":{"H":["v"]},"body":"aGk="}},"context":{"k":[1]},)"
                                 R"("blockers":[{"updatedAt":"2024-01-01T00:00:00Z","tenant":{"id":"t"}}],)"
                                 R"("result":{"error":{"context":{"a":1.5}},"warnings":[{}]}}],"size":1})";
  // The whole text must read first; otherwise the loop below could pass merely because the sample
  // itself was bad.
  ASSERT_TRUE(ltm::UnmarshalTaskCollection(collection).has_value());
  const std::string tasks = R"({"tasks":[{"task":{"uuid":"u","tags":["a"],"lifeTime":"2h","affinity":{"agentId":"A"}}}]})";
  ASSERT_TRUE(UnmarshalPutTasksResponse(tasks).has_value());
  // Cuts at every length from 0 to size - 1. The closing brace is the last character, so no
  // shorter prefix is complete JSON and each one must fail.
  for (size_t n = 0; n < collection.size(); ++n) {
    EXPECT_FALSE(ltm::UnmarshalTaskCollection(collection.substr(0, n)).has_value()) << n;
  }
  for (size_t n = 0; n < tasks.size(); ++n) EXPECT_FALSE(UnmarshalPutTasksResponse(tasks.substr(0, n)).has_value()) << n;
}

}  // namespace
}  // namespace plovet::sched

namespace plovet::sched {
namespace {

Time At(std::string_view text) { return *ParseRFC3339(text); }

// Every record of the task manager with every member set.
ltm::Task FullTask() {
  ltm::Task task;
  static_cast<ltm::TaskDef&>(task) = ltm::TaskDef{
      .UUID = "u",
      .Type = "backup",
      .Queue = "q",
      .Priority = "high",
      .HeartbeatIvl = std::chrono::seconds(1),
      .QueueTimeout = std::chrono::seconds(2),
      .AckTimeout = std::chrono::seconds(3),
      .ExecTimeout = std::chrono::seconds(4),
      .LifeTime = std::chrono::seconds(5),
      .MaxAssignCount = 6,
      .MaxFailCount = 7,
      .Cancellable = true,
      .StartedBy = "admin",
      .Policy = ltm::LinkedResource{"p", "policy", "P"},
      .Resource = ltm::LinkedResource{"r", "machine", "R"},
      .Tags = {"a", "b"},
      .Affinity = ltm::TaskAffinity{"A", "C"},
      .Argument = R"({"x":[1,2.5]})",
      .WorkflowID = 8,
      .Context = {{"k", R"({"n":1})"}, {"z", "null"}},
      .Progress = ltm::Progress{1, 9},
      .WebHooks = ltm::WebHooks{ltm::WebHook{"POST", "/x", {{"H", {"v1", "v2"}}, {"E", {}}}, "hi"}},
  };
  const ltm::Error error{.Domain = "D",
                         .Code = "C",
                         .Reason = "R",
                         .Context = nlohmann::json{{"a", "x"}, {"b", 2.5}},
                         .KbLink = R"("https://kb")",
                         .Debug = "[1]"};
  task.ID = 10;
  task.IDString = "10";
  task.WorkflowIDString = "8";
  task.State = "running";
  task.Issuer = {"i", "ic"};
  task.EnqueuedAt = At("2024-01-01T00:00:00Z");
  task.AssignedAt = At("2024-01-01T00:00:01.5+02:00");
  task.StartedAt = At("2024-01-01T00:00:02Z");
  task.UpdatedAt = At("2024-01-01T00:00:03Z");
  task.CompletedAt = At("2024-01-01T00:00:04Z");
  task.AssignCount = 11;
  task.FailCount = 12;
  task.CancelRequested = true;
  task.Executor = ltm::Actor{"e", "ec"};
  task.Tenant = {"t", "T", "/t"};
  task.Blockers = {ltm::Blocker{
      "b", 13, 14, R"({"i":1})", 15, "15", "13", "14", At("2024-01-02T00:00:00Z"), {"t", "T", "/t"}, R"("retry")"}};
  task.Result = ltm::ExecResult{"failed", error, {error, ltm::Error{.Domain = "W"}}, R"({"p":true})"};
  return task;
}

TEST(LtmRecordsTest, EveryRecordReadsBackWhatItWrites) {
  const ltm::Task task = FullTask();
  auto def = task.MarshalJSON();
  ASSERT_TRUE(def.has_value()) << def.error().message();
  auto doc = jsondoc::Parse(*def);
  ASSERT_TRUE(doc.has_value());
  ltm::TaskDef readDef;
  ASSERT_FALSE(ltm::DecodeTaskDef(*doc, "task", readDef));
  EXPECT_EQ(readDef, static_cast<const ltm::TaskDef&>(task)) << *def;

  const ltm::TaskCollection collection{.Items = {task, ltm::Task{}}, .Size = 2};
  auto polled = ltm::MarshalTaskCollection(collection);
  ASSERT_TRUE(polled.has_value()) << polled.error().message();
  auto readCollection = ltm::UnmarshalTaskCollection(*polled);
  ASSERT_TRUE(readCollection.has_value()) << readCollection.error().message() << "\n" << *polled;
  EXPECT_EQ(*readCollection, collection) << *polled;

  const ltm::TaskShort created{.ID = 1,
                               .IDString = "1",
                               .UUID = "u",
                               .Type = "t",
                               .Queue = "q",
                               .Tenant = {"t", "T", "/t"},
                               .State = "enqueued",
                               .Progress = {1, 2},
                               .Policy = {"p", "policy", ""},
                               .Resource = {"r", "machine", "R"},
                               .Cancellable = true,
                               .StartedBy = "admin",
                               .Tags = {"a"},
                               .Context = {{"k", "[1]"}},
                               .EnqueuedAt = At("2024-01-01T00:00:00Z"),
                               .UpdatedAt = At("2024-01-01T00:00:01Z"),
                               .CompletedAt = At("2024-01-01T00:00:02Z"),
                               .Result = task.Result};
  for (const ltm::TaskShort& answer : {created, ltm::TaskShort{}}) {
    auto written = ltm::MarshalTaskShort(answer);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    auto read = ltm::UnmarshalTaskShort(*written);
    ASSERT_TRUE(read.has_value()) << read.error().message() << "\n" << *written;
    EXPECT_EQ(*read, answer) << *written;
  }

  ltm::TaskDef broken;
  broken.Argument = "{";
  EXPECT_FALSE(broken.MarshalJSON().has_value());
}

TEST(LtmRecordsTest, EmptyRecordsWriteOnlyTheMembersNeverLeftOut) {
  const std::string head = R"({"uuid":"","type":"","queue":"","priority":"","cancellable":false)";
  struct Case {
    ltm::TaskDef def;
    std::string written;  // after the members of every definition
  } cases[] = {
      {{}, ""},
      {{.Policy = ltm::LinkedResource{}, .Resource = ltm::LinkedResource{}},
       R"(,"policy":{"id":"","type":""},"resource":{"id":"","type":""})"},
      {{.Affinity = ltm::TaskAffinity{}}, R"(,"affinity":{"agentId":""})"},
      {{.Progress = ltm::Progress{}}, R"(,"progress":{"current":0,"total":0})"},
      {{.WebHooks = ltm::WebHooks{}}, R"(,"webHooks":{})"},
      {{.WebHooks = ltm::WebHooks{ltm::WebHook{}}}, R"(,"webHooks":{"cancel":{"verb":"","url":""}})"},
      {{.Context = {{"k", ""}}}, R"(,"context":{"k":null})"},
  };
  for (const auto& c : cases) {
    auto written = c.def.MarshalJSON();
    ASSERT_TRUE(written.has_value()) << c.written;
    EXPECT_EQ(*written, head + c.written + "}");
  }
}

TEST(LtmRecordsTest, WrongTypesNameTheMemberByItsPath) {
  struct Case {
    std::string collection;
    std::string error;
  } cases[] = {
      {R"({"items":[{"tenant":{"id":1}}]})",
       "json: cannot unmarshal number into Go struct field TaskCollection.items.tenant.id of type string"},
      {R"({"items":[{"blockers":[{"tenant":[]}]}]})",
       "json: cannot unmarshal array into Go struct field TaskCollection.items.blockers.tenant of type Tenant"},
      {R"({"items":[{"blockers":[7]}]})",
       "json: cannot unmarshal number into Go struct field TaskCollection.items.blockers of type []Blocker"},
      {R"({"items":[{"result":{"warnings":[{"code":true}]}}]})",
       "json: cannot unmarshal bool into Go struct field TaskCollection.items.result.warnings.code of type string"},
      {R"({"items":[{"result":{"error":{"context":[]}}}]})",
       "json: cannot unmarshal array into Go struct field Error.context of type map[string]interface {}"},
      {R"({"items":[{"webHooks":{"cancel":{"headers":{"H":"v"}}}}]})",
       "json: cannot unmarshal string into Go struct field WebHook.headers.H of type []string"},
      {R"({"items":[{"failCount":-1}]})",
       "json: cannot unmarshal number -1 into Go struct field TaskCollection.items.failCount of type uint32"},
      {R"({"items":[{"policy":{"NAME":2}}]})",
       "json: cannot unmarshal number into Go struct field TaskCollection.items.policy.name of type string"},
      {R"({"items":{}})", "json: cannot unmarshal object into Go struct field TaskCollection.items of type []Task"},
      {R"({"size":"1"})", "json: cannot unmarshal string into Go struct field TaskCollection.size of type int64"},
  };
  for (const auto& c : cases) {
    auto read = ltm::UnmarshalTaskCollection(c.collection);
    ASSERT_FALSE(read.has_value()) << c.collection;
    EXPECT_EQ(read.error().message(), c.error) << c.collection;
  }
}

}  // namespace
}  // namespace plovet::sched
