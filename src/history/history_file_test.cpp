/*
 * Runs the event file against real SQLite files, each test in a directory of its own. Events are
 * appended through a read-write handle, read back through that handle or a read-only one, and
 * compared whole or by their times. Where a handle must refuse the file, a plain SQL connection
 * looks at what is really in it. An Error is true when set, so ASSERT_FALSE around an append means
 * that it succeeded.
 */
#include "history/history_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/fakes.h"

namespace plovet::history {
namespace {

using storage::sql::OpenMode;

// Gives the fields that the tests do not vary fixed, non-empty values, so that a column lost on
// the way shows when whole events are compared.
Event At(int64_t timeMs, std::string policyId, std::string kind = "deployed") {
  Event e;
  e.timeMs = timeMs;
  e.step = "push";
  e.kind = std::move(kind);
  // Must come before policyId is moved from below, or the id could be built from an emptied
  // string.
  e.applicationId = "app-" + policyId;
  e.policyType = "policy.demo.firewall";
  e.policyId = std::move(policyId);
  e.contextId = "machine-1";
  e.sequenceId = 3;
  e.status = "error";
  e.httpStatus = 400;
  e.code = "INVALID_RULE";
  e.message = "port 99999 is out of range";
  return e;
}

std::vector<int64_t> Times(const std::vector<Event>& events) {
  std::vector<int64_t> times;
  for (const Event& e : events) times.push_back(e.timeMs);
  return times;
}

// Zero lifts a limit instead of keeping nothing: an event of time 1000, appended at 3000, stays
// readable.
const Retention kKeepAll{0, Duration::zero()};

TEST(HistoryFileTest, EveryFieldReadsBackAsWritten) {
  testing::TempDir dir;
  HistoryFile writer(dir.File("h.db"), OpenMode::ReadWrite);
  Event full = At(1000, "pol-firewall");
  Event bare;  // a failed step names no application
  bare.timeMs = 2000;
  bare.step = "pull";
  bare.kind = "step_failed";
  bare.message = "fetching centralized applications: 503";
  ASSERT_FALSE(writer.Append(std::vector<Event>{full, bare}, kKeepAll, 3000));

  HistoryFile reader(dir.File("h.db"), OpenMode::ReadOnly);
  auto events = reader.Read({});
  ASSERT_TRUE(events.has_value()) << events.error().message();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_GT((*events)[0].id, 0);
  EXPECT_EQ((*events)[1].id, (*events)[0].id + 1);
  // The file assigns the ids on writing, so the expected events take them over before whole
  // structs are compared.
  full.id = (*events)[0].id;
  bare.id = (*events)[1].id;
  EXPECT_EQ((*events)[0], full);
  EXPECT_EQ((*events)[1], bare);
}

// Readers get the newest of what matches, oldest first.
TEST(HistoryFileTest, QueriesSelectByTimeAndPolicyAndKeepTheNewest) {
  testing::TempDir dir;
  HistoryFile file(dir.File("h.db"), OpenMode::ReadWrite);
  std::vector<Event> events;
  for (int64_t t = 1; t <= 6; ++t) events.push_back(At(t * 100, t % 2 == 0 ? "even" : "odd"));
  ASSERT_FALSE(file.Append(events, kKeepAll, 700));

  struct Case {
    const char* name;
    EventQuery query;
    std::vector<int64_t> want;
  };
  // In the combined case 250 and "odd" leave 300 and 500, and the limit of 1 keeps the later. A
  // limit applied before the policy filter would pick 600 and return nothing.
  const std::vector<Case> cases = {
      {"everything", {}, {100, 200, 300, 400, 500, 600}},
      {"the newest two", {std::nullopt, "", 2}, {500, 600}},
      {"since a time, inclusive", {300, "", 0}, {300, 400, 500, 600}},
      {"one policy", {std::nullopt, "even", 0}, {200, 400, 600}},
      {"all three", {250, "odd", 1}, {500}},
      {"nothing matches", {std::nullopt, "none", 0}, {}},
  };
  for (const Case& c : cases) {
    auto read = file.Read(c.query);
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(Times(*read), c.want) << c.name;
  }
}

TEST(HistoryFileTest, RetentionKeepsTheNewestCountAndNothingTooOld) {
  testing::TempDir dir;
  HistoryFile file(dir.File("h.db"), OpenMode::ReadWrite);
  const Retention retention{3, std::chrono::milliseconds(1000)};
  std::vector<Event> first;
  for (int64_t t = 1; t <= 5; ++t) first.push_back(At(t * 100, "p"));
  // The age cutoff is 600 - 1000 = -400, so age removes nothing and the count alone drops 100 and
  // 200.
  ASSERT_FALSE(file.Append(first, retention, 600));
  EXPECT_EQ(Times(*file.Read({})), (std::vector<int64_t>{300, 400, 500}));  // by count

  // Later: the old ones age out although the count would keep them.
  ASSERT_FALSE(file.Append(std::vector<Event>{At(1450, "p")}, retention, 1450));
  // The cutoff is now 1450 - 1000 = 450. The newest three are 400, 500 and 1450, so it is age
  // alone that removes 400.
  EXPECT_EQ(Times(*file.Read({})), (std::vector<int64_t>{500, 1450}));

  // The ids stay in order after removals, so the count keeps applying to the newest.
  std::vector<Event> more;
  for (int64_t t = 15; t <= 18; ++t) more.push_back(At(t * 100, "p"));
  ASSERT_FALSE(file.Append(more, retention, 1800));
  // The cutoff of 800 removes 500, and the count then drops 1450 and 1500.
  EXPECT_EQ(Times(*file.Read({})), (std::vector<int64_t>{1600, 1700, 1800}));
}

TEST(HistoryFileTest, AReaderNeverCreatesOrChangesTheFile) {
  testing::TempDir dir;
  HistoryFile missing(dir.File("none.db"), OpenMode::ReadOnly);
  auto read = missing.Read({});
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.db")));

  HistoryFile writer(dir.File("h.db"), OpenMode::ReadWrite);
  ASSERT_FALSE(writer.Append(std::vector<Event>{At(100, "p")}, kKeepAll, 100));
  HistoryFile reader(dir.File("h.db"), OpenMode::ReadOnly);
  ASSERT_TRUE(reader.Read({}).has_value());
  EXPECT_TRUE(reader.Append(std::vector<Event>{At(200, "p")}, kKeepAll, 200));
  EXPECT_EQ(Times(*writer.Read({})), std::vector<int64_t>{100});
}

// A file that a newer release laid out differently is neither written nor read as if it were of
// this layout: its version and its events stay as they are, for the release that wrote them.
TEST(HistoryFileTest, AFileOfANewerLayoutIsLeftAlone) {
  testing::TempDir dir;
  const std::string path = dir.File("h.db");
  {
    HistoryFile writer(path, OpenMode::ReadWrite);
    ASSERT_FALSE(writer.Append(std::vector<Event>{At(100, "p")}, kKeepAll, 100));
    storage::sql::Connection db(path);
    // Plays the newer release. SQLite adds a NOT NULL column only with a non-null default, which
    // also fills the existing row.
    ASSERT_FALSE(db.Exec("ALTER TABLE events ADD COLUMN origin TEXT NOT NULL DEFAULT 'x'; PRAGMA user_version = 2;"));
  }
  auto version = [&path] {
    storage::sql::Connection db(path);
    auto st = db.Prepare("PRAGMA user_version");
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st.has_value() && st->Step().value_or(false));
    return st.has_value() ? st->Int(0) : -1;
  };

  HistoryFile writer(path, OpenMode::ReadWrite);
  Error err = writer.Append(std::vector<Event>{At(200, "p")}, kKeepAll, 200);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "history file of layout version 2, newer than this release's 1");
  EXPECT_EQ(version(), 2);

  HistoryFile reader(path, OpenMode::ReadOnly);
  auto read = reader.Read({});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "history file of layout version 2, newer than this release's 1");

  // Read refuses this layout, so plain SQL counts the rows: 1 is the event of time 100, and 2
  // would mean that the refused append got through.
  storage::sql::Connection db(path);
  auto count = db.Prepare("SELECT COUNT(*) FROM events");
  ASSERT_TRUE(count.has_value() && count->Step().value_or(false));
  EXPECT_EQ(count->Int(0), 1);
}

// The suffix goes before the extension, or at the end where there is none; the directory is kept.
TEST(HistoryFileTest, TheFileLiesBesideTheDatabase) {
  EXPECT_EQ(HistoryPathBeside("/var/lib/plovet/plovet.db"), "/var/lib/plovet/plovet-history.db");
  EXPECT_EQ(HistoryPathBeside("state/agent.sqlite3"), "state/agent-history.sqlite3");
  EXPECT_EQ(HistoryPathBeside("plovet"), "plovet-history");
  EXPECT_EQ(HistoryPathBeside(""), "");
}

}  // namespace
}  // namespace plovet::history
