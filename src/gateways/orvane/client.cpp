/*
 * Adds logging, observer calls and retries to a plain transport. Each attempt, retried or single,
 * goes through send. DoRetryableRequest hands the retrier a closure that turns an attempt into a
 * RetrierErr for the classifier, and one that picks the next pause from the listed one, the jitter
 * and the wait the server asked for. The attempts share local variables that hold the latest
 * status, reply and asked wait, and the final response is built from these once the retrier stops.
 */
#include "gateways/orvane/client.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/version.h"
#include "gateways/domain_error.h"
#include "gateways/errors.h"
#include "gateways/orvane/log_fields.h"
#include "gateways/retry_after.h"
#include "gateways/retrier_err.h"

namespace plovet::gateways::orvane {

// Each pause doubles the one before: count 3 with an interval of 1s gives 1s, 2s, 4s. A count of
// zero or less gives an empty list.
std::vector<Duration> BackoffList(int count, Duration interval) {
  std::vector<Duration> pauses;
  Duration pause = interval;
  for (int i = 0; i < count; ++i) {
    pauses.push_back(pause);
    // Doubling beyond half the range would overflow, so the pause sticks at the limit and stays
    // there for the rest of the list.
    if (pause > Duration::max() / 2 || pause < Duration::min() / 2) {
      pause = pause.count() < 0 ? Duration::min() : Duration::max();
    } else {
      pause *= 2;
    }
  }
  return pauses;
}

namespace {

// The agent core answers 404 with its own error record when no service serves the path.
Error handleDomainErrors(int status, std::string_view reply) {
  if (status != 404) return {};
  Result<DomainError> domainErr = NewDomainErrorFromResponse(reply);
  // A 404 whose body is not such a record came from elsewhere, so it stays an ordinary 404 rather
  // than a decoding failure.
  if (!domainErr) return {};
  if (domainErr->Domain == "AGENT_CORE" && (domainErr->Code == "NOT_FOUND" || domainErr->Code == "UNKNOWN_PROXY_ROUTE")) {
    return ErrUnknownProxyRoute();
  }
  return {};
}

// The transport as the classifier renews its token through it: the observer hears of each renewal.
class RenewalReporting final : public Transport {
 public:
  RenewalReporting(std::shared_ptr<Transport> inner, std::shared_ptr<ExchangeObserver> observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}
  Response DoRequest(const std::string& method, const std::string& path, const std::optional<std::string>& json_body,
                     const HeaderMap& headers) override {
    return inner_->DoRequest(method, path, json_body, headers);
  }
  Error RefreshToken() override {
    Error err = inner_->RefreshToken();
    // observer_ is used unchecked because RenewingThrough builds this wrapper only when there is
    // an observer.
    observer_->OnRenewal();
    return err;
  }

 private:
  std::shared_ptr<Transport> inner_;
  std::shared_ptr<ExchangeObserver> observer_;
};

std::shared_ptr<Transport> RenewingThrough(std::shared_ptr<Transport> transport,
                                           const std::shared_ptr<ExchangeObserver>& observer) {
  if (observer == nullptr) return transport;
  return std::make_shared<RenewalReporting>(std::move(transport), observer);
}

}  // namespace

// The parameters are moved into the members first, and retrier_ is then built from the members.
// They must therefore stay declared before retrier_ in the class, or it would be built from
// members not yet initialised.
Client::Client(std::shared_ptr<Transport> transport, std::shared_ptr<const log::Logger> logger,
               std::shared_ptr<const std::vector<Duration>> backoffAlg, std::vector<int> retryableCodes,
               std::shared_ptr<Sleeper> sleeper, std::shared_ptr<ExchangeObserver> observer, RetryPacing pacing)
    : transport_(std::move(transport)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      backoffAlg_(std::move(backoffAlg)),
      sleeper_(sleeper ? std::move(sleeper) : std::make_shared<ThreadSleeper>()),
      observer_(std::move(observer)),
      pacing_(std::move(pacing)),
      retrier_(backoffAlg_, ErrClassifier(RenewingThrough(transport_, observer_), std::move(retryableCodes), logger_),
               sleeper_) {
  // The pause closure and askedWait dereference random and clock without a check whenever their
  // flag is set, so missing ones are filled in here.
  if (pacing_.jitter && !pacing_.random) pacing_.random = std::make_shared<SystemRandom>();
  if (pacing_.honorRetryAfter && !pacing_.clock) pacing_.clock = std::make_shared<SystemClock>();
}

std::shared_ptr<Client> NewClientWithRetry(std::shared_ptr<Transport> transport,
                                           std::shared_ptr<const log::Logger> logger, int maxRetryCount,
                                           Duration backoffInterval, std::shared_ptr<Sleeper> sleeper,
                                           std::shared_ptr<ExchangeObserver> observer, RetryPacing pacing) {
  auto pauses = std::make_shared<const std::vector<Duration>>(BackoffList(std::max(maxRetryCount, 0), backoffInterval));
  return std::make_shared<Client>(std::move(transport), std::move(logger), std::move(pauses), std::vector<int>{},
                                  std::move(sleeper), std::move(observer), std::move(pacing));
}

std::shared_ptr<Client> Client::withCodes(std::vector<int> codes) const {
  // The given codes replace the extra codes of this client; they are not added to them. Transport,
  // pauses, sleeper and observer are shared with the new client.
  return std::make_shared<Client>(transport_, logger_, backoffAlg_, std::move(codes), sleeper_, observer_, pacing_);
}

std::shared_ptr<RetryableTransport> Client::WithRetryableCodes(std::vector<int> codes) const {
  return withCodes(std::move(codes));
}

std::optional<Duration> Client::askedWait(const Response& response) const {
  if (!pacing_.honorRetryAfter || response.error || (response.status != 429 && response.status != 503)) {
    return std::nullopt;
  }
  // The current time is needed because Retry-After may hold a date instead of a number of seconds.
  std::optional<Duration> wait = ParseRetryAfter(response.retryAfter, pacing_.clock->Now());
  // A cap of zero or less means no cap. With a cap of 60s, an asked wait of 120s becomes 60s.
  if (wait && pacing_.retryAfterCap > Duration::zero()) wait = std::min(*wait, pacing_.retryAfterCap);
  return wait;
}

Response Client::DoRequest(const std::string& method, const std::string& path,
                           const std::optional<std::string>& json_body, const HeaderMap& headers) {
  // With a single attempt there is no pause to adjust, so the asked wait reaches only the
  // observer.
  std::optional<Duration> ignored;
  return send(method, path, json_body, headers, ignored);
}

Response Client::send(const std::string& method, const std::string& path, const std::optional<std::string>& json_body,
                      const HeaderMap& headers, std::optional<Duration>& retryAfter) {
  HeaderMap withAgent = headers;
  // Works on a copy, and a User-Agent set by the caller is kept.
  if (!HasHeader(withAgent, "User-Agent")) AddHeader(withAgent, "User-Agent", "Plovet/" + VersionText());
  if (logger_->Enabled(log::Level::Info)) {
    logger_->Info("External request",
                  {log::Str("method", method), log::Str("uri", path), log::Json("headers", HeadersForLog(withAgent))});
  }
  const auto started = std::chrono::steady_clock::now();
  Response response = transport_->DoRequest(method, path, json_body, withAgent);
  // Assigned on every attempt, even to nothing, so a wait asked for by an earlier answer cannot
  // affect a later pause.
  retryAfter = askedWait(response);
  if (observer_) {
    observer_->OnAttempt({method, path, response.error ? 0 : response.status,
                          std::chrono::steady_clock::now() - started, retryAfter});
  }
  if (logger_->Enabled(log::Level::Info)) {
    logger_->Info("External request completed",
                  {log::Str("method", method), log::Str("uri", path), log::Json("headers", HeadersForLog(withAgent))});
  }
  return response;
}

Response Client::DoRetryableRequest(const std::string& method, const std::string& path,
                                    const std::optional<std::string>& json_body, const HeaderMap& headers) {
  // Overwritten by each attempt, so after the run these describe the last one.
  int latestStatus = 0;
  std::string latestReply;
  std::optional<Duration> latestAskedWait;
  Error outcome = retrier_.Run([&]() -> Error {
    if (logger_->Enabled(log::Level::Debug)) {
      logger_->Debug("[DoRetryableRequest] Executing request",
                     {log::Str("method", method), log::Str("path", path), log::Json("body", JsonBodyForLog(json_body))});
    }
    Response response = send(method, path, json_body, headers, latestAskedWait);
    latestStatus = response.status;
    latestReply = std::move(response.body);
    if (response.error) {
      logger_->Warn("[DoRetryableRequest] Request failed",
                    {log::Err(response.error), log::Int("status", response.status), log::Str("method", method),
                     log::Str("path", path), log::Str("body", ReplyForLog(latestReply))});
      // Callers see 424 for a transport failure, whatever status the transport gave. The warning
      // above is logged first so that it still shows the transport's own status.
      latestStatus = 424;
      return RetrierErr::Make(424, response.error);
    }
    return RetrierErr::Make(response.status);
  }, [&](Duration pause) {
    if (observer_) observer_->OnRetryPause(path, pause);
  }, paced() ? std::function<std::optional<Duration>(Duration)>([&](Duration listed) -> std::optional<Duration> {
    // A wait longer than the listed pause is the caller's to keep where it can defer: the retries
    // end here, and the caller defers its next attempt (the pull hold does so for the policy
    // manager) instead of holding its thread for the whole wait.
    const bool deferred = path.starts_with(pacing_.deferredPrefix);
    // With a listed pause of 2s, an asked wait of 30s ends the retries on a deferred path, while
    // one of 2s or less does not. Other paths sleep the wait below.
    if (latestAskedWait && *latestAskedWait > listed && deferred) return std::nullopt;
    Duration pause = pacing_.jitter ? UniformUpTo(*pacing_.random, listed) : listed;
    // Without jitter the pause covers the asked wait. With jitter the asked wait comes first and the
    // drawn pause after it, so that agents told the same wait do not all come back at its end together.
    if (!latestAskedWait) return pause;
    // For a listed pause of 2s and an asked wait of 5s this gives 5s; with jitter the result is 5s
    // plus a draw of up to 2s.
    if (!pacing_.jitter) return std::max(pause, *latestAskedWait);
    // Compares by subtraction because the sum itself could overflow.
    return pause > Duration::max() - *latestAskedWait ? Duration::max() : *latestAskedWait + pause;
  }) : nullptr);

  Error result = outcome;
  // An outcome that carries only a status means an answer arrived, so the error is cleared and the
  // caller judges by the status: a last answer of 500 returns status 500 with no error. A
  // transport failure keeps its error.
  if (const RetrierErr* attempt = outcome.As<RetrierErr>(); attempt != nullptr && !attempt->Err) result = {};
  // Reads the reply before it is moved into the response below. DoRequest skips this check, so
  // only retryable requests report ErrUnknownProxyRoute.
  if (Error routing = handleDomainErrors(latestStatus, latestReply)) result = routing;
  return {latestStatus, std::move(latestReply), result};
}

Error Client::RefreshToken() {
  logger_->Debug("[Gateway] Refreshing token");
  // Calls the transport directly, not through RenewalReporting, so the observer's OnRenewal is not
  // called for a renewal requested here.
  return transport_->RefreshToken();
}

}  // namespace plovet::gateways::orvane
