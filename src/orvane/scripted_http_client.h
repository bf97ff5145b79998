#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/http_client.h"

namespace plovet::testing {

// ScriptedHttpClient is a test double of ipc::HttpClient: it records every request and answers
// with the queued responses or errors in order (an error when the queue is empty), or with
// `handler` when one is set. Safe for concurrent use.
class ScriptedHttpClient final : public ipc::HttpClient {
 public:
  using Handler = std::function<Result<ipc::HttpResponse>(const ipc::HttpRequest&)>;

  void Push(int status, std::string body = {}) {
    std::lock_guard lock(mu_);
    ipc::HttpResponse resp;
    resp.status = status;
    resp.status_line = std::to_string(status);
    resp.body = std::move(body);
    queue_.push_back(std::move(resp));
  }
  void PushError(Error err) {
    std::lock_guard lock(mu_);
    queue_.push_back(Fail(std::move(err)));
  }
  void SetHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  Result<ipc::HttpResponse> Do(const ipc::HttpRequest& request) override {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      if (!handler_) {
        if (queue_.empty()) return Fail(Error("no scripted response for " + request.method + " " + request.url));
        Result<ipc::HttpResponse> next = std::move(queue_.front());
        queue_.pop_front();
        return next;
      }
      handler = handler_;
    }
    return handler(request);
  }

  std::vector<ipc::HttpRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t Pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<Result<ipc::HttpResponse>> queue_;
  std::vector<ipc::HttpRequest> requests_;
  Handler handler_;
};

}  // namespace plovet::testing
