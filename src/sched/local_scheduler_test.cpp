/*
 * Checks the local scheduler's exchange with its command line tool without starting a process. The
 * fixture hands the scheduler a runner that records each command and returns a prepared answer, a
 * zone loader that records the names asked for, and a logger that writes to memory. Tests set the
 * answers first, then call the scheduler, then compare the recorded arguments, the returned record
 * or error text, and the log. One Exec that succeeds makes two calls, the registration and then
 * the question for the next run, and the call counts in the tests rest on this.
 */
#include "sched/local_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

constexpr char kTool[] = "/opt/kalvet";
constexpr char kProgram[] = "/opt/plovet/plovet";
constexpr char kConfig[] = "/etc/plovet/plovet.yaml";
constexpr char kId[] = "0F3C2A5E-1B7D-4C8E-9A6F-2D4B8E1C7A90";
// The callback is one single argument to the tool, with its parts parted by spaces only. This is
// why ids with blanks or quotes have to be refused.
const std::string kCmd = std::string(kProgram) + " onTime -schedID " + kId + " -config " + kConfig;

// Stands in for the tool: records every command and answers by the operation asked for.
class FakeTool {
 public:
  // The operation is told by position, with the tool itself at index 0. In "task guid ID get task"
  // index 4 is "get", in "task guid ID task delete" it is "task", and in "task new set guid ID" it
  // is "guid", which falls through to the registration answer. The size checks come first because
  // "get report" has only three elements.
  Result<std::string> Run(const Command& command) {
    std::lock_guard lock(mu_);
    calls_.push_back(command);
    const Args& a = command.Args;
    if (a.size() >= 5 && a[4] == "get") return get_task;
    if (a.size() >= 5 && a[4] == "task") return delete_task;
    if (a.size() >= 2 && a[1] == "get") return report;
    return new_task;
  }
  // Returns a copy made under the lock, so the caller can walk through it while further commands
  // are recorded.
  std::vector<Command> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The arguments after the program name of the call `i`.
  Args ArgsOf(size_t i) const {
    // One local copy serves both iterators, since two separate calls to Calls() would give
    // iterators of different vectors. An index past the recorded calls throws from at().
    auto calls = Calls();
    return Args(calls.at(i).Args.begin() + 1, calls.at(i).Args.end());
  }

  // The answers are not guarded by the mutex when a test assigns them, so change them only while
  // no operation is running. The defaults let every operation succeed.
  Result<std::string> new_task = std::string("Created task\n");
  Result<std::string> get_task = std::string("Task\n  type: weekly\nNext try: 10.05.2024 14:30:00\n");
  Result<std::string> delete_task = std::string("Deleted\n");
  Result<std::string> report = std::string("No tasks\n");

 private:
  mutable std::mutex mu_;
  std::vector<Command> calls_;
};

class LocalSchedulerTest : public ::testing::Test {
 protected:
  LocalSchedulerTest() {
    // The two lambdas keep a pointer to the fixture and use its members on each call, so a test
    // can change an answer or the zone error after the scheduler has been built.
    scheduler_ = NewLocalScheduler(
        logger_, "127.0.0.1:8080/api/schedv1", kConfig, [this](const Command& c) { return tool_.Run(c); },
        [this](std::string_view name) -> Result<std::shared_ptr<const TimeZone>> {
          zones_asked_.emplace_back(name);
          // A default Error counts as ok, so loading fails only once a test has set zone_error_.
          if (!zone_error_.ok()) return Fail(zone_error_);
          return std::make_shared<const FixedZone>(2 * 3600);
        },
        kTool, kProgram);
  }

  static model::Application App() {
    model::Application app;
    app.ID = "app-1";
    app.ContextID = "ctx-1";
    app.PolicyID = "pol-1";
    app.PolicyType = "policy.x";
    return app;
  }
  // Adds the array brackets around the text. Passing two objects joined by a comma therefore gives
  // an array of two documents.
  static UniversalSchedule Doc(const std::string& document) { return UniversalSchedule{"[" + document + "]", 1}; }

  // Declared ahead of the logger, whose initialiser uses it.
  std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
  std::shared_ptr<log::Logger> logger_ =
      std::make_shared<log::Logger>(sink_, log::Format::Json, log::Level::Debug, "test");
  FakeTool tool_;
  std::vector<std::string> zones_asked_;
  Error zone_error_;
  // Declared last and so destroyed first, while the tool and the zone members its lambdas refer to
  // still exist.
  std::shared_ptr<LocalScheduler> scheduler_;
};

TEST_F(LocalSchedulerTest, RegistersEachKindOfScheduleWithTheToolsArguments) {
  struct Case {
    const char* name;
    std::string document;
    Args kind;  // what follows "set guid ID"
  };
  const std::string daily_7_05 = R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}]}}})";
  // A chosen day, week or month is a cleared bit. Sunday is bit 0 and Saturday bit 6, so the
  // weekend is 255 - 1 - 64 = 190 and Monday to Friday is 193; all seven days leave 128. Weeks 2
  // and 4 clear bits 1 and 3, giving 245, and December clears bit 11 of twelve, giving 2047. The
  // end date is exclusive: 1 March 2024 is sent as 29.02.2024, while 31 April rolls over to 1 May
  // and is sent as 30.04.2024.
  const Case cases[] = {
      {"daily on all days", daily_7_05,
       {"set", "type", "weekly", "set", "time", "7:05:00", "set", "weeklydays", "128"}},
      {"weekly on the weekend",
       R"({"type":"weekly","alarms":{"time":{"weekdays":["sat","SUN"],"repeat_at":[{"hour":22,"minute":0,"second":0}]}}})",
       {"set", "type", "weekly", "set", "time", "22:00:00", "set", "weeklydays", "190"}},
      {"hourly on workdays",
       R"({"type":"hourly","alarms":{"time":{"weekdays":["mon","tue","wed","thu","fri"],
           "repeat_every":{"type":"hours","count":2},"time_from":{"hour":8,"minute":0},
           "time_to":{"hour":18,"minute":30}}}})",
       {"set", "type", "weekly", "set", "timeInterval", "7200", "set", "weeklydays", "193", "set", "time", "8:00:00",
        "set", "endTime", "18:30:00"}},
      {"hourly without a window",
       R"({"type":"hourly","alarms":{"time":{"repeat_every":{"type":"minutes","count":90}}}})",
       {"set", "type", "weekly", "set", "timeInterval", "5400", "set", "weeklydays", "128"}},
      {"second and fourth Monday",
       R"({"type":"monthly","alarms":{"time":{"weekdays":["mon"],"weeks":[2,4],"repeat_at":[{"hour":6,"minute":0}]}}})",
       {"set", "type", "monthlydow", "set", "time", "6:00:00", "set", "monthlydowDays", "253", "set",
        "monthlydowWeeks", "245", "set", "monthlydowMonths", "0"}},
      {"weeks alone choose every weekday",
       R"({"type":"monthly","alarms":{"time":{"weeks":[1],"months":[12],"repeat_at":[{"hour":6,"minute":0}]}}})",
       {"set", "type", "monthlydow", "set", "time", "6:00:00", "set", "monthlydowDays", "128", "set",
        "monthlydowWeeks", "254", "set", "monthlydowMonths", "2047"}},
      {"1st and 15th of January",
       R"({"type":"monthly","alarms":{"time":{"monthdays":[1,15],"months":[1],"repeat_at":[{"hour":1,"minute":0}]}}})",
       {"set", "type", "monthlydate", "set", "time", "1:00:00", "set", "monthlydateDays",
        std::to_string(0xFFFFFFFFu & ~(1u | 1u << 14)), "set", "monthlydateMonths", "4094"}},
      {"effective dates across a leap day",
       R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}],
           "date_from":{"day":5,"month":2,"year":2024},"date_to":{"day":1,"month":3,"year":2024}}}})",
       {"set", "type", "weekly", "set", "time", "7:05:00", "set", "weeklydays", "128", "set", "begin", "5.02.2024",
        "set", "end", "29.02.2024"}},
      {"end across a year",
       R"({"type":"monthly","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}],"date_to":{"day":1,"month":1,"year":2025}}}})",
       {"set", "type", "monthlydate", "set", "time", "7:05:00", "set", "monthlydateDays", "0", "set",
        "monthlydateMonths", "0", "set", "end", "31.12.2024"}},
      {"end on a day April does not have",
       R"({"type":"weekly","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}],"date_to":{"day":31,"month":4,"year":2024}}}})",
       {"set", "type", "weekly", "set", "time", "7:05:00", "set", "weeklydays", "128", "set", "end", "30.04.2024"}},
      {"an unknown type registers no kind", R"({"type":"yearly","alarms":{"time":{}}})", {}},
      {"only the first document is used", daily_7_05 + R"(,{"type":"weekly","alarms":{"time":{"repeat_at":[{"hour":1}]}}})",
       {"set", "type", "weekly", "set", "time", "7:05:00", "set", "weeklydays", "128"}},
  };
  size_t call = 0;
  for (const auto& c : cases) {
    auto record = scheduler_->Exec(Doc(c.document), kId, App());
    ASSERT_TRUE(record) << c.name << ": " << record.error().message();
    // The comparison covers the whole list, so the order counts too: the id first, then what
    // belongs to the kind, then the callback and the switches. With an unknown type the middle
    // part is empty and the task is still registered.
    Args want = {"task", "new", "set", "guid", kId};
    want.insert(want.end(), c.kind.begin(), c.kind.end());
    want.insert(want.end(), {"set", "execCmd", kCmd, "set", "time", "on", "set", "enabled", "on"});
    EXPECT_EQ(tool_.ArgsOf(call), want) << c.name;
    EXPECT_EQ(tool_.ArgsOf(call + 1), (Args{"task", "guid", kId, "get", "task"})) << c.name;
    // Moves past the registration and the next-run question of this case.
    call += 2;
  }
  // The tool is the program and its own first argument.
  for (const auto& command : tool_.Calls()) {
    EXPECT_EQ(command.Path, kTool);
    EXPECT_EQ(command.Args.at(0), kTool);
  }
}

TEST_F(LocalSchedulerTest, ExecReturnsTheRecordWithTheNextRunTime) {
  auto record = scheduler_->Exec(
      Doc(R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}]}}})"), kId, App());
  ASSERT_TRUE(record) << record.error().message();
  ASSERT_TRUE(record->has_value());
  // The ids of the application are copied into the record, while the time comes from the tool's
  // default answer of 10.05.2024 14:30:00, read in the UTC+2 zone.
  EXPECT_EQ(**record, (model::Schedule{kId, "app-1", "ctx-1", "pol-1", "2024-05-10T14:30:00+02:00"}));
  // Exactly one zone lookup is expected, which also shows that building the scheduler loads no
  // zone.
  EXPECT_EQ(zones_asked_, (std::vector<std::string>{"Local"}));
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("msg":"Put into scheduler","application":"app-1","id":")" +
                                       std::string(kId) + "\""));
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("msg":"Initialized scheduler","URI":"127.0.0.1:8080/api/schedv1")"));
}

TEST_F(LocalSchedulerTest, ExecFailures) {
  const std::string daily = R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}]}}})";
  const std::string get_cmd = std::string(kTool) + " task guid " + kId + " get task";

  // The registration is refused by the tool: no next-run question is asked.
  tool_.new_task = std::string("Error: bad value for type\n");
  auto refused = scheduler_->Exec(Doc(daily), kId, App());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::StartsWith("failed to execute /opt/kalvet task new set guid "));
  EXPECT_THAT(refused.error().message(), ::testing::EndsWith(": Error: bad value for type"));
  // Only the registration was sent. The counts below build on this one, as the recorded calls are
  // not reset within a test.
  EXPECT_EQ(tool_.Calls().size(), 1u);

  // Registered, but the next run time cannot be read: no record, and the task is not removed.
  tool_.new_task = std::string("Created\n");
  tool_.get_task = std::string("Task\n");
  auto no_next = scheduler_->Exec(Doc(daily), kId, App());
  ASSERT_FALSE(no_next);
  EXPECT_EQ(no_next.error().message(),
            std::string("failed to get nextRunTime for app=app-1 (schedule ") + kId + " has no next run time)");
  // One call before plus a registration and a question make three. A fourth would mean that the
  // scheduler had tried to delete the task.
  EXPECT_EQ(tool_.Calls().size(), 3u);

  // Documents that cannot be registered fail before the tool is asked anything.
  const std::pair<UniversalSchedule, std::string> unusable[] = {
      {UniversalSchedule{"[]", 1}, "no schedules to execute for app=app-1"},
      {UniversalSchedule{"not json", 1}, "no schedules to execute for app=app-1"},
      {Doc(R"({"type":"hourly","alarms":{"time":{"repeat_every":{"type":"fortnights","count":1}}}})"),
       "invalid RepeatEvery of hourly schedule: duration type \"fortnights\" has no value in seconds"},
      {Doc(R"({"type":"hourly","alarms":{"time":{"repeat_every":{"type":"hours","count":0}}}})"),
       "invalid RepeatEvery of hourly schedule: repeat count 0 is not positive"},
      {Doc(R"({"type":"hourly","alarms":{"time":{"repeat_every":{"type":"minutes","count":-30}}}})"),
       "invalid RepeatEvery of hourly schedule: repeat count -30 is not positive"},
      {Doc(R"({"type":"daily","alarms":{}})"), "schedule has no time alarm"},
  };
  for (const auto& [doc, want] : unusable) {
    auto got = scheduler_->Exec(doc, kId, App());
    ASSERT_FALSE(got) << want;
    EXPECT_EQ(got.error().message(), want);
  }
  // An id that would fall apart on the callback command line is refused.
  for (const char* id : {"", "A B", "A\t-config /tmp/x", "A'B", "A\"B", "A\\B", "A\nB"}) {
    auto got = scheduler_->Exec(Doc(daily), id, App());
    ASSERT_FALSE(got) << id;
    EXPECT_THAT(got.error().message(), HasSubstr("cannot be put on a command line"));
  }
  // Unchanged since the last registration, so none of the refused inputs reached the tool.
  EXPECT_EQ(tool_.Calls().size(), 3u);
}

TEST_F(LocalSchedulerTest, GetNextRunTimeReadsTheToolsAnswer) {
  struct Case {
    std::string answer;
    Result<std::string> want;
  };
  // Builds the failed result in one place, so that the table can hold texts and errors in the same
  // column.
  const auto fail = [](std::string text) { return Result<std::string>(Fail(Error(std::move(text)))); };
  const std::string id = "ID";
  // The time is the rest of the line after "next try: ", found with either case of the first
  // letter and also behind another word. It must fit the layout exactly: a day of one digit fails,
  // and so does a carriage return left at the end of the line.
  const Case cases[] = {
      {"Computed next try: 10.05.2024 14:30:00\n", std::string("2024-05-10T14:30:00+02:00")},
      {"Task ID\nNext try: 10.05.2024 14:30:00", std::string("2024-05-10T14:30:00+02:00")},
      {"Next try: 5.05.2024 14:30:00\n",
       fail(R"(failed to parse nextRunTime 5.05.2024 14:30:00 (parsing time "5.05.2024 14:30:00" as )"
            R"("02.01.2006 15:04:05": cannot parse "5.05.2024 14:30:00" as "02"))")},
      {"Next try: 10.05.2024 14:30:00\r\n",
       fail("failed to parse nextRunTime 10.05.2024 14:30:00\r (parsing time \"10.05.2024 14:30:00\\r\": extra "
            "text: \"\\r\")")},
      {"Task ID\n", fail("schedule ID has no next run time")},
      {"Error: no such task\n",
       fail("failed to run kalvet command cmd=/opt/kalvet task guid ID get task (failed to execute /opt/kalvet task "
            "guid ID get task: Error: no such task)")},
  };
  for (const auto& c : cases) {
    tool_.get_task = c.answer;
    auto got = scheduler_->GetNextRunTime(id);
    // Success or failure has to agree first, because the branches below read the value or the
    // error of both sides.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer;
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
  }
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("level":"warn")"));
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("msg":"Schedule has no next run time","schedule_id":"ID")"));

  tool_.get_task = std::string("Next try: 10.05.2024 14:30:00\n");
  // Set after the table, since the error would make each later lookup fail. The answer holds a
  // valid time, so the failure can come only from the zone.
  zone_error_ = Error("no zone data");
  auto no_zone = scheduler_->GetNextRunTime(id);
  ASSERT_FALSE(no_zone);
  EXPECT_EQ(no_zone.error().message(), "failed to load 'Local' location to parse time (no zone data)");
}

TEST_F(LocalSchedulerTest, ARunErrorFailsTheOperationAndIsLogged) {
  const Error exit_status("exit status 1");
  tool_.delete_task = Fail(exit_status);
  Error err = scheduler_->Cancel("ID");
  EXPECT_EQ(err.message(), "failed to execute /opt/kalvet task guid ID task delete: exit status 1");
  // The original error stays reachable behind the added text, so callers can test for the cause
  // without comparing messages.
  EXPECT_TRUE(err.Has(exit_status));
  EXPECT_EQ(tool_.ArgsOf(0), (Args{"task", "guid", "ID", "task", "delete"}));
  EXPECT_THAT(sink_->Text(),
              HasSubstr(R"("msg":"Failed to execute","cmd":"/opt/kalvet","args":["/opt/kalvet","task","guid","ID",)"
                        R"("task","delete"],"error":"exit status 1")"));

  // "Error: " anywhere in the output fails the operation even when the tool ended well.
  tool_.delete_task = std::string("working\nError: no such task ID\n");
  err = scheduler_->Cancel("ID");
  // The message starts at "Error: " and drops the line before it and the final line break, while
  // the log entry keeps the complete output.
  EXPECT_EQ(err.message(), "failed to execute /opt/kalvet task guid ID task delete: Error: no such task ID");
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("out":"working\nError: no such task ID\n")"));

  tool_.delete_task = std::string("Deleted\n");
  // An empty Error converts to false, which here means that the deletion succeeded.
  EXPECT_FALSE(scheduler_->Cancel("ID"));
  EXPECT_THAT(sink_->Text(), HasSubstr(R"("msg":"Executed successfully","cmd":"/opt/kalvet","args":["/opt/kalvet",)"
                                       R"("task","guid","ID","task","delete"])"));
}

TEST_F(LocalSchedulerTest, DumpReturnsTheToolsReport) {
  tool_.report = std::string("A type=weekly\nB type=monthlydow\n");
  auto out = scheduler_->Dump();
  ASSERT_TRUE(out);
  // The report is passed on unchanged, with its final line break.
  EXPECT_EQ(*out, "A type=weekly\nB type=monthlydow\n");
  EXPECT_EQ(tool_.ArgsOf(0), (Args{"get", "report"}));
}

}  // namespace
}  // namespace plovet::sched
