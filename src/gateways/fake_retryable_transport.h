#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateways/transport.h"

namespace plovet::testing {

// FakeRetryableTransport is a test double of gateways::RetryableTransport for gateway tests: it
// records every request and answers with the queued responses in order (a transport failure when
// the queue is empty). Transports derived with WithRetryableCodes share its queue and records and
// note the codes they were derived with. Safe for concurrent use.
class FakeRetryableTransport final : public gateways::RetryableTransport {
 public:
  struct Call {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    HeaderMap headers;
    bool retryable = false;  // sent with DoRetryableRequest
  };

  FakeRetryableTransport() : state_(std::make_shared<State>()) {}

  void Push(int status, std::string body = {}) { Push(gateways::Response{status, std::move(body), {}}); }
  void Push(gateways::Response response) {
    std::lock_guard lock(state_->mu);
    state_->responses.push_back(std::move(response));
  }
  void PushRefreshError(Error err) {
    std::lock_guard lock(state_->mu);
    state_->refresh_errors.push_back(std::move(err));
  }

  gateways::Response DoRequest(const std::string& method, const std::string& path,
                               const std::optional<std::string>& json_body, const HeaderMap& headers) override {
    return Next(Call{method, path, json_body, headers, false});
  }
  gateways::Response DoRetryableRequest(const std::string& method, const std::string& path,
                                        const std::optional<std::string>& json_body,
                                        const HeaderMap& headers) override {
    return Next(Call{method, path, json_body, headers, true});
  }
  Error RefreshToken() override {
    std::lock_guard lock(state_->mu);
    ++state_->refreshes;
    if (state_->refresh_errors.empty()) return {};
    Error err = state_->refresh_errors.front();
    state_->refresh_errors.pop_front();
    return err;
  }
  std::shared_ptr<gateways::RetryableTransport> WithRetryableCodes(std::vector<int> codes) const override {
    std::lock_guard lock(state_->mu);
    state_->derived_codes.push_back(codes);
    return std::shared_ptr<FakeRetryableTransport>(new FakeRetryableTransport(state_));
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(state_->mu);
    return state_->calls;
  }
  int Refreshes() const {
    std::lock_guard lock(state_->mu);
    return state_->refreshes;
  }
  // The code lists of every WithRetryableCodes call, in order.
  std::vector<std::vector<int>> DerivedCodes() const {
    std::lock_guard lock(state_->mu);
    return state_->derived_codes;
  }

 private:
  struct State {
    std::mutex mu;
    std::deque<gateways::Response> responses;
    std::deque<Error> refresh_errors;
    std::vector<Call> calls;
    std::vector<std::vector<int>> derived_codes;
    int refreshes = 0;
  };

  explicit FakeRetryableTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}

  gateways::Response Next(Call call) {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back(std::move(call));
    if (state_->responses.empty()) return {424, "", Error("fake transport: no response queued")};
    gateways::Response next = std::move(state_->responses.front());
    state_->responses.pop_front();
    return next;
  }

  std::shared_ptr<State> state_;
};

}  // namespace plovet::testing
