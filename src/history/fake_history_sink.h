#pragma once

#include <mutex>
#include <vector>

#include "history/history_sink.h"

namespace plovet::history {

// FakeHistorySink keeps every recorded event in order, for tests of what is recorded.
class FakeHistorySink final : public HistorySink {
 public:
  void Record(Event event) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  void Flush() override {
    std::lock_guard lock(mu_);
    flushedAt_.push_back(events_.size());
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The number of events recorded at each Flush.
  std::vector<size_t> FlushedAt() const {
    std::lock_guard lock(mu_);
    return flushedAt_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::vector<size_t> flushedAt_;
};

}  // namespace plovet::history
