#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "gateways/exchange_observer.h"
#include "gateways/orvane/orvane_client.h"
#include "gateways/retrier.h"
#include "log/logger.h"

namespace plovet::gateways::orvane {

// How a retrying client paces its pauses beyond the doubling list. The default changes nothing.
struct RetryPacing {
  // Each pause is drawn uniformly from [0, listed pause] ("full jitter"); the number of attempts stays.
  bool jitter = false;
  // A 429 or 503 answer with a Retry-After header asks for a wait (capped at `retryAfterCap` when
  // that is positive). One no longer than the next listed pause makes that pause at least as long
  // (with jitter too: the asked wait followed by the drawn pause). A longer one, for a path under
  // `deferredPrefix` (every path when it is empty), ends the retries with that answer, and the
  // caller defers its next attempt instead of holding its thread; for any other path, whose caller
  // has no way to defer, it is the pause (the sleeper slices it and ends it on stop).
  bool honorRetryAfter = false;
  Duration retryAfterCap{0};
  std::string deferredPrefix;
  // The jitter's draws (a SystemRandom when empty) and the time an HTTP date is measured from
  // (the system clock when empty).
  std::shared_ptr<Random> random;
  std::shared_ptr<const Clock> clock;
};

// Client is the retrying transport every gateway sends through. It wraps the sign-on client: adds
// a default User-Agent, logs each request, retries by the classification of the reply status
// with a doubling backoff (pauses slept through the injected Sleeper), renews the token on 401,
// and turns the agent core's routing 404 into ErrUnknownProxyRoute. Each attempt and each pause of a
// request (retried or not) is told to the observer, when one is given. Immutable: one client may be used by
// several threads at once; derived clients share its transport, pauses, logger and observer.
class Client final : public OrvaneClient {
 public:
  Client(std::shared_ptr<Transport> transport, std::shared_ptr<const log::Logger> logger,
         std::shared_ptr<const std::vector<Duration>> backoffAlg, std::vector<int> retryableCodes,
         std::shared_ptr<Sleeper> sleeper, std::shared_ptr<ExchangeObserver> observer = nullptr,
         RetryPacing pacing = {});

  // One attempt; the transport's status, reply and error come back unchanged.
  Response DoRequest(const std::string& method, const std::string& path, const std::optional<std::string>& json_body,
                     const HeaderMap& headers) override;
  // Attempts under the retry rules. Every finally obtained HTTP status comes back without error;
  // a transport failure on the last attempt gives 424 and a RetrierErr error; the agent core's
  // routing failure gives its status and ErrUnknownProxyRoute.
  Response DoRetryableRequest(const std::string& method, const std::string& path,
                              const std::optional<std::string>& json_body, const HeaderMap& headers) override;
  Error RefreshToken() override;
  // A client retrying exactly `codes` beyond the fixed statuses; this one is not changed.
  std::shared_ptr<RetryableTransport> WithRetryableCodes(std::vector<int> codes) const override;

  Result<::plovet::orvane::Registration> GetOrvaneRegistration() override;
  Result<bool> InstallationIsRegisteredInCloud() override;
  // Publishes "http://<address>" as the location of the unit `name`.
  Error UpdateUnitInfo(const std::string& name, const std::string& address) override;

  const std::vector<Duration>& backoffAlg() const { return *backoffAlg_; }

 private:
  std::shared_ptr<Client> withCodes(std::vector<int> codes) const;
  // One attempt; `retryAfter` gets the wait the answer asked for, when it is honoured.
  Response send(const std::string& method, const std::string& path, const std::optional<std::string>& json_body,
                const HeaderMap& headers, std::optional<Duration>& retryAfter);
  std::optional<Duration> askedWait(const Response& response) const;
  bool paced() const { return pacing_.jitter || pacing_.honorRetryAfter; }

  std::shared_ptr<Transport> transport_;
  std::shared_ptr<const log::Logger> logger_;
  std::shared_ptr<const std::vector<Duration>> backoffAlg_;
  std::shared_ptr<Sleeper> sleeper_;
  std::shared_ptr<ExchangeObserver> observer_;
  RetryPacing pacing_;
  Retrier retrier_;
};

// backoffInterval * 2^i for i < count, capped at the largest duration instead of overflowing.
std::vector<Duration> BackoffList(int count, Duration interval);

// A retrying client on `transport` with `maxRetryCount` pauses of backoffInterval * 2^i and no
// extra retryable codes. A negative maxRetryCount counts as 0 (one attempt, no pause). Pauses
// that would overflow are capped at the largest duration. `sleeper` defaults to a real one; `observer`
// may be empty; `pacing` is shared by the derived clients.
std::shared_ptr<Client> NewClientWithRetry(std::shared_ptr<Transport> transport,
                                           std::shared_ptr<const log::Logger> logger, int maxRetryCount,
                                           Duration backoffInterval, std::shared_ptr<Sleeper> sleeper = nullptr,
                                           std::shared_ptr<ExchangeObserver> observer = nullptr,
                                           RetryPacing pacing = {});

}  // namespace plovet::gateways::orvane
