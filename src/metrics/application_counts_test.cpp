/*
 * Runs the counts against a real database in a temporary directory and checks the rendered text.
 * The test moves through three states: before the first refresh, after it, and after a further row
 * is added, so that a count taken from anywhere but the last refresh would show.
 */
#include "metrics/application_counts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/migrate.h"
#include "testing/fakes.h"

namespace plovet::metrics {
namespace {

using ::testing::HasSubstr;

// Derives the context from the id, so "a" gets "ctx-a" and rows differ in both while sharing the
// policy "pol". The JSON document repeats the same values as the fields.
model::Application App(const std::string& id, model::ApplicationStatus status) {
  model::Application app;
  app.ID = id;
  app.ContextID = "ctx-" + id;
  app.PolicyID = "pol";
  app.PolicyType = "policy.x";
  app.JSON = R"({"id":")" + id + R"(","context":{"id":"ctx-)" + id + R"("},"policy":{"id":"pol","type":"policy.x"}})";
  app.Status = status;
  return app;
}

TEST(ApplicationCountsTest, CountsEveryStatusFromTheDatabaseAndOnlyOnRefresh) {
  testing::TempDir dir;
  auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
  ASSERT_TRUE(db) << db.error().message();
  for (auto [id, status] : {std::pair{"a", model::ApplicationStatus::Deployed},
                            {"b", model::ApplicationStatus::Deployed},
                            {"c", model::ApplicationStatus::CompletedWithError}}) {
    ASSERT_FALSE((*db)->AddApplication(App(id, status)));
  }
  ApplicationCounts counts(*db);
  TextWriter none;
  counts.WriteText(none);  // a page never reads the database: nothing before the first refresh
  EXPECT_EQ(none.Text(), "");
  ASSERT_FALSE(counts.Refresh());
  TextWriter first;
  counts.WriteText(first);
  // The line break closes the value, so a count of 20 would not match.
  EXPECT_THAT(first.Text(), HasSubstr("plovet_applications{status=\"deployed\"} 2\n"));
  EXPECT_THAT(first.Text(), HasSubstr("plovet_applications{status=\"completed_with_error\"} 1\n"));
  EXPECT_THAT(first.Text(), HasSubstr("plovet_applications{status=\"to_add\"} 0\n"));
  EXPECT_THAT(first.Text(), HasSubstr("plovet_applications{status=\"unknown\"} 0\n"));

  // The new row must stay unseen until the next refresh: "to_add" still reads 0, then 1.
  ASSERT_FALSE((*db)->AddApplication(App("d", model::ApplicationStatus::ToAdd)));
  TextWriter stale;
  counts.WriteText(stale);
  EXPECT_THAT(stale.Text(), HasSubstr("plovet_applications{status=\"to_add\"} 0\n"));
  ASSERT_FALSE(counts.Refresh());
  TextWriter fresh;
  counts.WriteText(fresh);
  EXPECT_THAT(fresh.Text(), HasSubstr("plovet_applications{status=\"to_add\"} 1\n"));
}

}  // namespace
}  // namespace plovet::metrics
