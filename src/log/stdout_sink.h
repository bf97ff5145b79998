#pragma once

#include <mutex>

#include "log/logger.h"

namespace plovet::log {

// StdoutSink writes each record straight to a file descriptor (standard output by default),
// one whole record at a time under a mutex. Safe for concurrent use.
class StdoutSink final : public Sink {
 public:
  explicit StdoutSink(int fd = 1) : fd_(fd) {}
  void Write(std::string_view line) override;

 private:
  std::mutex mu_;
  int fd_;
};

// Writes all of `data` to `fd`, retrying short and interrupted writes; false on failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace plovet::log
