#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace plovet::gateways {

// One attempt of the retrying transport, as its observers hear of it. `status` is the HTTP status
// answered, or 0 when the attempt failed in transport (no answer, time limit, closed connection).
struct ExchangeAttempt {
  std::string_view method;
  std::string_view path;
  int status = 0;
  Duration took{};
  // The wait a 429 or 503 answer asked for with Retry-After, capped, when the transport honours
  // the header; nothing otherwise.
  std::optional<Duration> retryAfter{};
};

// ExchangeObserver hears of every attempt the retrying transport makes and of every pause it sleeps
// between attempts: the watchdog counts them as progress, the metrics count and time them. Called on
// whichever thread sends the request, so implementations are thread-safe, cheap and never block.
class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  virtual void OnAttempt(const ExchangeAttempt& attempt) = 0;
  // Called before the transport sleeps `pause` and sends the request to `path` again.
  virtual void OnRetryPause(std::string_view path, Duration pause) = 0;
  // Called once the token has been renewed after a 401 answer (with success or not): the renewal
  // is one exchange, or three when the agent core makes the client sign on afresh.
  virtual void OnRenewal() {}
};

// Tells each of several observers, in order. Empty entries are skipped.
class ExchangeObservers final : public ExchangeObserver {
 public:
  explicit ExchangeObservers(std::vector<std::shared_ptr<ExchangeObserver>> observers)
      : observers_(std::move(observers)) {}
  void OnAttempt(const ExchangeAttempt& attempt) override {
    for (const auto& o : observers_) {
      if (o) o->OnAttempt(attempt);
    }
  }
  void OnRetryPause(std::string_view path, Duration pause) override {
    for (const auto& o : observers_) {
      if (o) o->OnRetryPause(path, pause);
    }
  }
  void OnRenewal() override {
    for (const auto& o : observers_) {
      if (o) o->OnRenewal();
    }
  }

 private:
  std::vector<std::shared_ptr<ExchangeObserver>> observers_;
};

}  // namespace plovet::gateways
