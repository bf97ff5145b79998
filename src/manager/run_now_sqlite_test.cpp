#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/pull_test_support.h"
#include "manager/run_now_fakes.h"
#include "storage/migrate.h"

namespace plovet::manager {
namespace {

using model::ApplicationStatus;
using pull_testing::AppDoc;
using pull_testing::PolicyDoc;
using Strings = std::vector<std::string>;

// Runs over the real database: a continuous run leaves deployed rows with the ever-deployed mark,
// a started built-in run records its tasks without a schedule, a second start finds them and
// starts nothing, and a stop cancels and forgets them.
TEST(RunNowSqliteTest, RunsLeaveTheDocumentedRowsInTheDatabase) {
  plovet::testing::TempDir dir;
  auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  std::shared_ptr<storage::Storage> st = *db;
  ASSERT_FALSE(st->AddPolicy(pull_testing::Pol(PolicyDoc{"P"})));
  ASSERT_FALSE(st->AddApplication(pull_testing::App(AppDoc{"app-c2", "c2", "P"}, ApplicationStatus::Completed, true)));

  runtest::RunHarness h(st);
  h.polm->policies = {{"P", pull_testing::Pol(PolicyDoc{"P"})}};
  h.polm->apps = {pull_testing::App(AppDoc{"app-c1", "c1", "P"}), pull_testing::App(AppDoc{"app-c2", "c2", "P"})};
  auto row = [&](const std::string& id) { return st->GetApplicationByID(id).value(); };
  auto tasks = [&] {
    Strings out;
    const std::vector<model::Task> stored = st->ListTasks().value();
    for (const auto& t : stored) out.push_back(t.ID + "/" + t.ScheduleID + "/" + t.ApplicationID);
    return out;
  };
  const runNowParams start{"P", {"c1", "c2"}, "tag", "running", "", "alice", ""};

  ASSERT_FALSE(h.Run(start));
  for (const char* id : {"app-c1", "app-c2"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(row(id).Status, ApplicationStatus::Deployed);
    EXPECT_TRUE(row(id).EverDeployed);
  }
  EXPECT_EQ(h.units->calls, (Strings{"deploy c1 deployed", "deploy c2 deployed", "run P [c1,c2] tag running  alice "}));

  h.sched->temp = sched::PolicyTemp::Scheduled;
  h.units->calls.clear();
  ASSERT_FALSE(h.Run(start));
  // Both are stored now, so they come in the order of their rows.
  EXPECT_EQ(tasks(), (Strings{"t1//app-c2", "t2//app-c1"}));
  EXPECT_EQ(h.units->calls, (Strings{"validate c2", "validate c1"}));

  ASSERT_FALSE(h.Run(start));
  EXPECT_EQ(h.sched->created, 2) << "the applications still run";

  ASSERT_FALSE(h.Run(runNowParams{"P", {"c1", "c2"}, "tag", "stopped", "", "alice", ""}));
  EXPECT_TRUE(tasks().empty());
  EXPECT_EQ(h.sched->calls.back(), "cancel t2");
}

}  // namespace
}  // namespace plovet::manager
