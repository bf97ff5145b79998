/*
 * Records requests in a bounded queue and, once a file is open, as JSON lines. One mutex guards
 * both, so concurrent calls to Add cannot interleave their lines or disturb a snapshot.
 */
#include "sim/request_log.h"

#include <cerrno>
#include <cstring>

namespace plovet::sim {

Json RecordedRequest::ToJson() const {
  Json headers_json = Json::object();
  for (const auto& [name, values] : headers) headers_json[name] = values;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(receivedAt.time_since_epoch()).count();
  return Json{{"method", method}, {"target", target},        {"path", path},
              {"headers", headers_json}, {"body", body}, {"receivedAtMs", ms}};
}

RequestLog::~RequestLog() {
  if (file_ != nullptr) std::fclose(file_);
}

Error RequestLog::OpenFile(const std::string& path) {
  // Opening comes before the swap, so a failure leaves the former file in use.
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return Error("opening request log " + path + ": " + std::strerror(errno));
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  return {};
}

void RequestLog::Add(RecordedRequest request) {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) {
    std::string line = request.ToJson().dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing after each line lets a reader see the request while the log is still open.
    std::fflush(file_);
  }
  // With a limit of 0 the next test would hold for an empty queue, and pop_front on that is
  // undefined.
  if (keep_ == 0) return;
  if (requests_.size() >= keep_) requests_.pop_front();
  requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::Snapshot() const {
  std::lock_guard lock(mu_);
  return {requests_.begin(), requests_.end()};
}

void RequestLog::Clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace plovet::sim
