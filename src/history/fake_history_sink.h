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
  std::vector<Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace plovet::history
