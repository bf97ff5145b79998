#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateways/transport.h"

namespace plovet::testing {

// FakeTransport is a test double of gateways::Transport: it records every request and answers
// with the queued responses in order (a transport failure when the queue is empty); token
// renewals are counted and answer with the queued renewal errors (success when none).
class FakeTransport final : public gateways::Transport {
 public:
  struct Call {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    HeaderMap headers;
  };

  void Push(int status, std::string body = {}) { Push(gateways::Response{status, std::move(body), {}}); }
  void Push(gateways::Response response) {
    std::lock_guard lock(mu_);
    responses_.push_back(std::move(response));
  }
  void PushRefreshError(Error err) {
    std::lock_guard lock(mu_);
    refreshErrors_.push_back(std::move(err));
  }

  gateways::Response DoRequest(const std::string& method, const std::string& path,
                               const std::optional<std::string>& json_body, const HeaderMap& headers) override {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{method, path, json_body, headers});
    if (responses_.empty()) return {-1, "", Error("fake transport: no response queued")};
    gateways::Response next = std::move(responses_.front());
    responses_.pop_front();
    return next;
  }

  Error RefreshToken() override {
    std::lock_guard lock(mu_);
    ++refreshes_;
    if (refreshErrors_.empty()) return {};
    Error err = refreshErrors_.front();
    refreshErrors_.pop_front();
    return err;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int Refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<gateways::Response> responses_;
  std::deque<Error> refreshErrors_;
  std::vector<Call> calls_;
  int refreshes_ = 0;
};

}  // namespace plovet::testing
