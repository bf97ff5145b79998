#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"

namespace plovet::log {

// RecordThrottle bounds records that a peer can provoke at will: of the events of one kind, one
// record per period goes out, standing for the events since the last one. Safe from any number of
// threads.
class RecordThrottle {
 public:
  explicit RecordThrottle(std::shared_ptr<const Clock> clock, Duration period = std::chrono::minutes(1));

  // Counts one event of `kind`. 0 when its record is held back; else how many events the record
  // now due stands for, this one included.
  uint64_t Note(const std::string& kind);

 private:
  struct Seen {
    SystemTime logged;
    uint64_t since = 0;
  };
  std::shared_ptr<const Clock> clock_;
  const Duration period_;
  std::mutex mu_;
  std::map<std::string, Seen> seen_;
};

}  // namespace plovet::log
