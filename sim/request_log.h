#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/http_headers.h"
#include "sim/json.h"

namespace plovet::sim {

// One request as the stand-in received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  HeaderMap headers;
  std::string body;
  SystemTime receivedAt{};  // when it arrived, by the stand-in's clock

  Json ToJson() const;
};

// RequestLog keeps the latest requests in arrival order (at most `keep`, the oldest going first, so
// that a long run holds bounded memory) and, when given a file, appends every request as one JSON
// line. Safe for concurrent use.
class RequestLog {
 public:
  static constexpr size_t kDefaultKeep = 10000;

  explicit RequestLog(size_t keep = kDefaultKeep) : keep_(keep) {}
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends every later record to the file (created if missing).
  Error OpenFile(const std::string& path);
  void Add(RecordedRequest request);
  // The kept requests, oldest first.
  std::vector<RecordedRequest> Snapshot() const;
  void Clear();

 private:
  const size_t keep_;
  mutable std::mutex mu_;
  std::deque<RecordedRequest> requests_;
  std::FILE* file_ = nullptr;
};

}  // namespace plovet::sim
