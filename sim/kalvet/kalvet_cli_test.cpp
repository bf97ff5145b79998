/*
 * Drives RunKalvetCli through whole invocations at a fixed clock, with a store in a temporary
 * directory and a launcher that only records what it is given. The invocations of a test share one
 * store file, so a test registers a task, runs further commands and checks the printed text. Run
 * also checks the exit status, which is 0 for refused commands and 1 for a store that cannot be
 * read.
 */
#include "sim/kalvet/kalvet_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/fakes.h"

namespace plovet::kalvetsim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// 2024-05-10 09:00:00, a Friday.
const LocalDateTime kNow{2024, 5, 10, 9, 0, 0};

class KalvetCliTest : public ::testing::Test {
 protected:
  // Runs one invocation; returns the output and checks the exit status.
  std::string Run(const Args& args, int want_status = 0) {
    std::ostringstream out;
    int status = RunKalvetCli(args, store_, kNow, launcher_, out);
    EXPECT_EQ(status, want_status) << out.str();
    return out.str();
  }

  // The key "time" appears twice: first as the time of day, then as the switch of the time
  // trigger. The mask 128 sets only bit 7, which stands for no weekday, so the task runs every day
  // at 14:30:00.
  static Args Register(const std::string& guid, const std::string& cmd) {
    return {"task", "new", "set", "guid", guid, "set", "type", "weekly", "set", "time", "14:30:00",
            "set", "weeklydays", "128", "set", "execCmd", cmd, "set", "time", "on", "set", "enabled", "on"};
  }

  testing::TempDir dir_;
  // Needs dir_ to be constructed first, so the order of these two members matters.
  TaskStore store_{dir_.File("state/tasks.json")};
  std::vector<Args> launched_;
  int launch_status_ = 0;
  // Reads launch_status_ at the time of the call, so a test can change the outcome between two
  // runs.
  Launcher launcher_ = [this](const Args& argv) -> Result<int> {
    launched_.push_back(argv);
    return launch_status_;
  };
};

TEST_F(KalvetCliTest, RegisteredTaskAnswersItsNextTryAndCanBeDeleted) {
  std::string created = Run(Register("ID-1", "/usr/bin/plovet onTime -schedID ID-1 -config /etc/p.yaml"));
  EXPECT_THAT(created, Not(HasSubstr("Error: ")));

  // A new store object reads what the previous invocation wrote.
  std::ostringstream out;
  RunKalvetCli({"task", "guid", "ID-1", "get", "task"}, TaskStore(store_.path()), kNow, launcher_, out);
  // It is 9:00:00 at kNow, so the 14:30:00 of the same day is still ahead.
  EXPECT_THAT(out.str(), HasSubstr("\nNext try: 10.05.2024 14:30:00\n"));
  EXPECT_THAT(out.str(), HasSubstr("execCmd: /usr/bin/plovet onTime -schedID ID-1 -config /etc/p.yaml\n"));
  EXPECT_THAT(Run({"get", "report"}), HasSubstr("ID-1 type=weekly enabled=on next=10.05.2024 14:30:00"));

  EXPECT_THAT(Run({"task", "guid", "ID-1", "task", "delete"}), Not(HasSubstr("Error: ")));
  EXPECT_THAT(Run({"task", "guid", "ID-1", "get", "task"}), HasSubstr("Error: no such task ID-1"));
  EXPECT_EQ(Run({"get", "report"}), "No tasks\n");
}

TEST_F(KalvetCliTest, SettingsChangeAnExistingTask) {
  Run(Register("ID-1", "/bin/true"));
  // The mask from Register still allows every day, so the first run falls on the begin date
  // itself.
  Run({"task", "guid", "ID-1", "set", "time", "8:00:00", "set", "begin", "13.05.2024"});
  EXPECT_THAT(Run({"task", "guid", "ID-1", "get", "task"}), HasSubstr("Next try: 13.05.2024 8:00:00\n"));
}

TEST_F(KalvetCliTest, RefusedCommandsPrintAnErrorAndChangeNothing) {
  Run(Register("ID-1", "/bin/true"));
  const Args refused[] = {
      {},
      {"get"},
      {"task"},
      {"task", "guid", "NOPE", "task", "delete"},
      {"task", "guid", "NOPE", "get", "task"},
      {"task", "guid", "ID-1", "set", "type", "yearly"},
      {"task", "guid", "ID-1", "set", "time", "24:00:00"},
      {"task", "guid", "ID-1", "set", "weeklydays", "-1"},
      {"task", "guid", "ID-1", "set", "weeklydays", "4294967296"},
      {"task", "guid", "ID-1", "set", "end", "31.04.2024"},
      {"task", "guid", "ID-1", "set", "timeInterval", "0"},
      {"task", "guid", "ID-1", "set", "colour", "red"},
      {"task", "guid", "ID-1", "set", "time"},
      {"task", "guid", "ID-1", "frobnicate"},
      // The valid first setting is not kept when a later one is refused.
      {"task", "guid", "ID-1", "set", "time", "6:00:00", "set", "enabled", "maybe"},
      {"task", "new", "set", "guid", "ID-1"},
      {"task", "guid", "ID-1", "task", "delete", "get", "task"},
  };
  for (const auto& args : refused) {
    std::string out = Run(args);
    EXPECT_THAT(out, ::testing::StartsWith("Error: ")) << ::testing::PrintToString(args);
    // Exactly one newline shows that no partial answer came before the error.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  // Had 6:00:00 been kept, the next run would be 11.05.2024 6:00:00, since that hour has passed at
  // kNow. The task must also have survived the refused delete.
  EXPECT_THAT(Run({"get", "report"}), ::testing::StartsWith("ID-1 type=weekly enabled=on next=10.05.2024 14:30:00"));
}

TEST_F(KalvetCliTest, FireRunsTheCommandLineWithoutAShell) {
  Run(Register("ID-1", "/opt/p/plovet onTime -schedID ID-1 -config '/etc/my conf.yaml'"));
  EXPECT_THAT(Run({"task", "guid", "ID-1", "fire"}), HasSubstr("Fired task ID-1"));
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0], (Args{"/opt/p/plovet", "onTime", "-schedID", "ID-1", "-config", "/etc/my conf.yaml"}));

  launch_status_ = 3;
  EXPECT_THAT(Run({"task", "guid", "ID-1", "fire"}), HasSubstr("Error: task ID-1 command ended with exit status 3"));
  EXPECT_THAT(Run({"task", "guid", "NOPE", "fire"}), HasSubstr("Error: no such task NOPE"));
  // Only the two accepted fires reached the launcher; the unknown task did not.
  EXPECT_EQ(launched_.size(), 2u);
}

TEST_F(KalvetCliTest, CorruptStoreFailsWithStatusOne) {
  Run(Register("ID-1", "/bin/true"));
  // This is valid JSON, so the shape of the tasks entry must cause the failure and not the syntax.
  // The temporary stream closes at the end of the statement, before Run reads the file.
  std::ofstream(store_.path()) << "{\"tasks\": [[[\"guid\"]]]}";
  EXPECT_THAT(Run({"get", "report"}, 1), HasSubstr("Error: task store"));
}

}  // namespace
}  // namespace plovet::kalvetsim
