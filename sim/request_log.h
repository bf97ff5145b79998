#pragma once

#include <cstdio>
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

// RequestLog keeps every request in arrival order and, when given a file, appends each as one
// JSON line. Safe for concurrent use.
class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends every later record to the file (created if missing).
  Error OpenFile(const std::string& path);
  void Add(RecordedRequest request);
  std::vector<RecordedRequest> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::FILE* file_ = nullptr;
};

}  // namespace plovet::sim
