/*
 * Moves events from the threads that record them to the history file through a bounded queue and
 * one background thread. Callers only take the mutex for a moment; the thread takes the whole
 * queue as a batch, appends it with the mutex released, then takes it again to update the counts.
 * One condition variable wakes the thread, the other tells Drain that nothing is queued or in
 * flight.
 */
#include "history/history_writer.h"

#include <chrono>
#include <utility>
#include <vector>

namespace plovet::history {

namespace {

// A failing file is logged at most this often.
constexpr auto kFailureLogSpacing = std::chrono::minutes(1);

int64_t UnixMillis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

HistoryWriter::HistoryWriter(WriterSettings settings, std::shared_ptr<const Clock> clock,
                             std::shared_ptr<const log::Logger> logger)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      logger_(logger != nullptr ? std::move(logger) : log::Logger::Discard()),
      file_(settings_.path, storage::sql::OpenMode::ReadWrite) {
  // Started last, since run() uses the file, the queue and the mutex at once.
  thread_ = std::thread([this] { run(); });
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void HistoryWriter::Record(Event event) {
  // Zero means no time was given; the stamp is taken here so that it does not include the wait in
  // the queue.
  if (event.timeMs == 0) event.timeMs = UnixMillis(clock_->Now());
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= settings_.queueCapacity) {
      ++counts_.dropped;
      return;
    }
    queue_.push_back(std::move(event));
    // The first event starts the writer's wait for its batch; a full batch ends it.
    wake = queue_.size() == 1 || queue_.size() >= settings_.batchSize;
  }
  if (wake) wake_.notify_one();
}

void HistoryWriter::Flush() {
  {
    std::lock_guard lock(mu_);
    flushRequested_ = true;
  }
  wake_.notify_one();
}

WriteCounts HistoryWriter::Counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

void HistoryWriter::Drain() {
  Flush();
  std::unique_lock lock(mu_);
  // An empty queue is not enough: the thread empties it before the batch is written, and writing_
  // covers that gap.
  idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void HistoryWriter::run() {
  std::vector<Event> batch;
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    // The first event waits at most maxDelay for the rest of its batch.
    wake_.wait_for(lock, settings_.maxDelay,
                   [this] { return closing_ || flushRequested_ || queue_.size() >= settings_.batchSize; });
    flushRequested_ = false;
    if (queue_.empty()) {
      if (closing_) break;  // everything is written
      idle_.notify_all();
      continue;
    }
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    writing_ = true;
    lock.unlock();

    Error err = file_.Append(batch, settings_.retention, UnixMillis(clock_->Now()));
    if (err) failed(err, batch.size());
    const size_t count = batch.size();
    batch.clear();

    lock.lock();
    (err ? counts_.failed : counts_.written) += count;
    writing_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  writing_ = false;
  idle_.notify_all();
}

// Called without the mutex, as its state belongs to the writer thread. If five single-event
// batches fail within a minute, the first is logged with 1 and the other four add up; a sixth
// failure after the minute is logged with 5.
void HistoryWriter::failed(const Error& err, size_t lost) {
  unloggedFailures_ += lost;
  const SystemTime now = clock_->Now();
  if (now < nextFailureLog_) return;
  nextFailureLog_ = now + kFailureLogSpacing;
  logger_->Warn("History: could not write events",
                {log::Str("path", settings_.path), log::Int("lost_events", static_cast<int64_t>(unloggedFailures_)),
                 log::Err(err)});
  unloggedFailures_ = 0;
}

}  // namespace plovet::history
