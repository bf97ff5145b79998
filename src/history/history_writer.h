#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "history/history_file.h"
#include "history/history_sink.h"
#include "log/logger.h"

namespace plovet::history {

// What the writer did with the events it was given, since it started.
struct WriteCounts {
  uint64_t written = 0;
  // Lost because their batch could not be written.
  uint64_t failed = 0;
  // Lost because the queue was full.
  uint64_t dropped = 0;
};

struct WriterSettings {
  std::string path;
  Retention retention;
  // Events waiting to be written at most; further ones are dropped (and counted) until there is room.
  size_t queueCapacity = 16384;
  // Events are written together, in one transaction: when a step ends (Flush), when this many wait,
  // or when the oldest has waited `maxDelay`.
  size_t batchSize = 1024;
  std::chrono::milliseconds maxDelay = std::chrono::seconds(1);
};

// HistoryWriter is the service's history sink: Record stamps the event and queues it without
// waiting, and a thread of the writer's own appends what is queued to the history file, one
// transaction per batch: at once when a step ends (Flush), so that a killed process loses no more
// than the events of the step that was running, and meanwhile in batches (see WriterSettings). A
// write that fails loses that batch, is counted and is logged (the first failure, then at most one
// record a minute with the count since), and never reaches the caller. Safe from any thread.
class HistoryWriter final : public HistorySink {
 public:
  HistoryWriter(WriterSettings settings, std::shared_ptr<const Clock> clock, std::shared_ptr<const log::Logger> logger);
  // Writes what is still queued, then ends the thread.
  ~HistoryWriter() override;
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  void Record(Event event) override;
  void Flush() override;
  WriteCounts Counts() const;
  // Waits until every event recorded before the call has been written or lost (tests, shutdown).
  void Drain();

 private:
  void run();
  void failed(const Error& err, size_t lost);

  const WriterSettings settings_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<const log::Logger> logger_;
  HistoryFile file_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Event> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool flushRequested_ = false;
  WriteCounts counts_;
  // Failures not logged yet, and when the next may be logged (writer thread only).
  uint64_t unloggedFailures_ = 0;
  SystemTime nextFailureLog_{};
  std::thread thread_;
};

}  // namespace plovet::history
