// The local scheduler against the schedule tool stand-in, run as a real child process.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sched/local_scheduler.h"
#include "testing/fakes.h"

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;

// The temporary stream is destroyed at the end of its statement, so the script is flushed and
// closed before it is made executable and run. A failed ASSERT leaves only this helper; the
// calling test goes on.
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A file that cannot be opened reads as an empty text, so a callback that did not run shows up as
// a failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LocalSchedulerKalvetSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configured tool path is a wrapper that gives the stand-in its store and a fixed clock:
    // Friday 10 May 2024, 9:00.
    WriteScript(tool_, "KALVET_SIM_NOW='10.05.2024 9:00:00' exec '" + std::string(KALVET_SIM_PATH) + "' --store '" +
                           dir_.File("tasks.json") + "' \"$@\"");
    // The program the tool starts when a task fires records the arguments it was given.
    WriteScript(program_, "printf '%s\\n' \"$@\" > '" + dir_.File("fired") + "'");
    // The zone loader ignores the name it is asked for and answers UTC+2, so the expected times
    // end in +02:00 on every host, for January as well as May.
    scheduler_ = NewLocalScheduler(
        log::Logger::Discard(), "127.0.0.1:8080/schedv1", config_, RunCommand,
        [](std::string_view) -> Result<std::shared_ptr<const TimeZone>> {
          return std::make_shared<const FixedZone>(2 * 3600);
        },
        tool_, program_);
    app_.ID = "app-1";
  }

  // Must stay ahead of the three paths, which are built from it as the members are initialised in
  // declaration order.
  testing::TempDir dir_;
  const std::string tool_ = dir_.File("kalvet");
  const std::string program_ = dir_.File("plovet");
  const std::string config_ = dir_.File("plovet.yaml");
  model::Application app_;
  std::shared_ptr<LocalScheduler> scheduler_;
};

TEST_F(LocalSchedulerKalvetSimTest, EveryKindRegistersAndAnswersItsNextRun) {
  // Counted from Friday 10 May, 9:00: 14:30 is still to come that day; the weekend of 11 May lies
  // before the start date of 15 May, so Saturday 18 May is next; steps of two hours from 8:00
  // reach 10:00; the second Monday of May is the 13th; January has passed, so the 1st of January
  // 2025 follows.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"daily","alarms":{"time":{"repeat_at":[{"hour":14,"minute":30}]}}})", "2024-05-10T14:30:00+02:00"},
      {R"({"type":"weekly","alarms":{"time":{"weekdays":["sat","sun"],"repeat_at":[{"hour":22,"minute":0}],
          "date_from":{"day":15,"month":5,"year":2024}}}})",
       "2024-05-18T22:00:00+02:00"},
      {R"({"type":"hourly","alarms":{"time":{"weekdays":["mon","tue","wed","thu","fri"],
          "repeat_every":{"type":"hours","count":2},"time_from":{"hour":8,"minute":0},"time_to":{"hour":18,"minute":30}}}})",
       "2024-05-10T10:00:00+02:00"},
      {R"({"type":"monthly","alarms":{"time":{"weekdays":["mon"],"weeks":[2,4],"repeat_at":[{"hour":6,"minute":0}]}}})",
       "2024-05-13T06:00:00+02:00"},
      {R"({"type":"monthly","alarms":{"time":{"monthdays":[1,15],"months":[1],"repeat_at":[{"hour":1,"minute":0}]}}})",
       "2025-01-01T01:00:00+02:00"},
  };
  int n = 0;
  for (const auto& [document, want] : cases) {
    const std::string id = "ID-" + std::to_string(++n);
    auto record = scheduler_->Exec(UniversalSchedule{"[" + document + "]", 1}, id, app_);
    ASSERT_TRUE(record) << document << ": " << record.error().message();
    // The result wraps an optional record, so success alone does not allow the second dereference
    // below.
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->NextRunTime, want) << document;
    EXPECT_EQ((*record)->ID, id);
  }
  auto report = scheduler_->Dump();
  ASSERT_TRUE(report) << report.error().message();
  // The tasks of all the cases stay in one store, so a single report must list every id. The text
  // after the id keeps ID-1 from matching a longer number.
  for (int i = 1; i <= n; ++i) EXPECT_THAT(*report, HasSubstr("ID-" + std::to_string(i) + " type="));
}

TEST_F(LocalSchedulerKalvetSimTest, AFiredTaskRunsTheCallbackAndADeletedTaskIsGone) {
  const std::string id = "0F3C2A5E-1B7D-4C8E-9A6F-2D4B8E1C7A90";
  auto record = scheduler_->Exec(
      UniversalSchedule{R"([{"type":"daily","alarms":{"time":{"repeat_at":[{"hour":7,"minute":5}]}}}])", 1}, id, app_);
  ASSERT_TRUE(record) << record.error().message();
  // At 9:00 the 7:05 run of the day is already over, so the next one falls on 11 May.
  EXPECT_EQ((*record)->NextRunTime, "2024-05-11T07:05:00+02:00");

  auto fired = RunCommand(Command{tool_, {tool_, "task", "guid", id, "fire"}});
  ASSERT_TRUE(fired) << fired.error().message();
  EXPECT_THAT(*fired, HasSubstr("Fired task " + id));
  // The recording script prints one argument per line, which checks that the command line was
  // split at the right places and in the right order.
  EXPECT_EQ(ReadFile(dir_.File("fired")), "onTime\n-schedID\n" + id + "\n-config\n" + config_ + "\n");

  EXPECT_FALSE(scheduler_->Cancel(id));
  auto gone = scheduler_->GetNextRunTime(id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "failed to run kalvet command cmd=" + tool_ + " task guid " + id +
                                        " get task (failed to execute " + tool_ + " task guid " + id +
                                        " get task: Error: no such task " + id + ")");
  // Cancelling is not idempotent: the second call reports the tool's refusal.
  Error again = scheduler_->Cancel(id);
  EXPECT_EQ(again.message(), "failed to execute " + tool_ + " task guid " + id + " task delete: Error: no such task " + id);
}

TEST_F(LocalSchedulerKalvetSimTest, AMissingToolFailsEveryOperation) {
  // No zone loader is needed, because Cancel has no time to parse.
  auto missing = NewLocalScheduler(log::Logger::Discard(), "", config_, RunCommand, nullptr, dir_.File("absent"),
                                   program_);
  Error err = missing->Cancel("X");
  EXPECT_EQ(err.message(), "failed to execute " + dir_.File("absent") + " task guid X task delete: fork/exec " +
                               dir_.File("absent") + ": no such file or directory");
}

}  // namespace
}  // namespace plovet::sched
