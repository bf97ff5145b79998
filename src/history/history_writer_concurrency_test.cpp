#include "history/history_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "storage/sql.h"
#include "testing/fakes.h"

namespace plovet::history {
namespace {

using namespace std::chrono_literals;
using storage::sql::OpenMode;

Event Named(std::string applicationId) {
  Event e;
  e.step = "push";
  e.kind = "deployed";
  e.applicationId = std::move(applicationId);
  return e;
}

std::shared_ptr<testing::FakeClock> ClockAt(int64_t unixSeconds) {
  return std::make_shared<testing::FakeClock>(SystemTime{} + std::chrono::seconds(unixSeconds));
}

size_t Warnings(const log::MemorySink& sink) {
  size_t count = 0;
  for (const std::string& line : sink.Lines()) count += line.find("History: could not write events") != std::string::npos;
  return count;
}

// Events from several threads all reach the file, stamped with the clock's time.
TEST(HistoryWriterTest, EventsFromManyThreadsAreAllWritten) {
  testing::TempDir dir;
  auto clock = ClockAt(1'800'000'000);
  HistoryWriter writer({dir.File("h.db"), {0, Duration::zero()}, 100000}, clock, nullptr);
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < kEach; ++i) writer.Record(Named("t" + std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  writer.Drain();

  const WriteCounts counts = writer.Counts();
  EXPECT_EQ(counts.written, static_cast<uint64_t>(kThreads * kEach));
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(counts.dropped, 0u);
  auto events = HistoryFile(dir.File("h.db"), OpenMode::ReadOnly).Read({});
  ASSERT_TRUE(events.has_value()) << events.error().message();
  ASSERT_EQ(events->size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(events->front().timeMs, 1'800'000'000'000);
}

// A file that cannot be written loses its batches without the caller noticing; the loss is counted
// and logged at most once a minute.
TEST(HistoryWriterTest, AFailingFileIsCountedAndLoggedBoundedly) {
  testing::TempDir dir;
  auto clock = ClockAt(1'800'000'000);
  auto sink = std::make_shared<log::MemorySink>();
  auto logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Info, "test");
  HistoryWriter writer({dir.File("missing/dir/h.db"), {}, 100}, clock, logger);
  for (int i = 0; i < 5; ++i) {
    writer.Record(Named("a" + std::to_string(i)));
    writer.Drain();
  }
  EXPECT_EQ(writer.Counts().failed, 5u);
  EXPECT_EQ(writer.Counts().written, 0u);
  EXPECT_EQ(Warnings(*sink), 1u);

  clock->Advance(61s);
  writer.Record(Named("later"));
  writer.Drain();
  EXPECT_EQ(Warnings(*sink), 2u);
  EXPECT_NE(sink->Lines().back().find("\"lost_events\":5"), std::string::npos) << sink->Lines().back();
}

// While the file is held by someone else, Record still returns at once; what does not fit in the
// queue is dropped and counted, and the rest is written once the file is free again.
TEST(HistoryWriterTest, RecordNeverWaitsForTheFile) {
  testing::TempDir dir;
  const std::string path = dir.File("h.db");
  {
    HistoryWriter warmUp({path, {}, 10}, ClockAt(1), nullptr);  // creates the table
    warmUp.Record(Named("first"));
  }
  storage::sql::Connection holder(path);
  ASSERT_FALSE(holder.Exec("BEGIN EXCLUSIVE"));

  HistoryWriter writer({path, {}, 2}, ClockAt(2), nullptr);
  constexpr int kRecorded = 10;
  for (int i = 0; i < kRecorded; ++i) writer.Record(Named("e" + std::to_string(i)));
  const uint64_t dropped = writer.Counts().dropped;
  EXPECT_GE(dropped, static_cast<uint64_t>(kRecorded - 3));  // at most one taken and two queued
  ASSERT_FALSE(holder.Exec("COMMIT"));
  writer.Drain();

  const WriteCounts counts = writer.Counts();
  EXPECT_EQ(counts.written + counts.failed + counts.dropped, static_cast<uint64_t>(kRecorded));
  EXPECT_EQ(counts.dropped, dropped);
}

// Whether the writer has written `n` events within `limit` (polled; for waits on its thread).
bool WrittenWithin(const HistoryWriter& writer, uint64_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (writer.Counts().written < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Events wait for their batch, but no longer than the end of their step (Flush) or a full batch.
TEST(HistoryWriterTest, AFlushOrAFullBatchWritesAtOnce) {
  testing::TempDir dir;
  WriterSettings settings{dir.File("h.db"), {}, 100};
  settings.batchSize = 4;
  settings.maxDelay = std::chrono::hours(1);
  HistoryWriter writer(settings, ClockAt(1), nullptr);
  for (int i = 0; i < 3; ++i) writer.Record(Named("step-" + std::to_string(i)));
  writer.Flush();
  EXPECT_TRUE(WrittenWithin(writer, 3, 10s)) << writer.Counts().written;
  for (int i = 0; i < 4; ++i) writer.Record(Named("batch-" + std::to_string(i)));
  EXPECT_TRUE(WrittenWithin(writer, 7, 10s)) << writer.Counts().written;
}

// Closing writes what is still queued.
TEST(HistoryWriterTest, ClosingWritesWhatIsQueued) {
  testing::TempDir dir;
  {
    HistoryWriter writer({dir.File("h.db"), {}, 1000}, ClockAt(1), nullptr);
    for (int i = 0; i < 100; ++i) writer.Record(Named("e" + std::to_string(i)));
  }
  auto events = HistoryFile(dir.File("h.db"), OpenMode::ReadOnly).Read({});
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->size(), 100u);
  EXPECT_EQ(events->back().applicationId, "e99");
}

}  // namespace
}  // namespace plovet::history
