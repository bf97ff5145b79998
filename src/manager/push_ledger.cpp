#include "manager/push_ledger.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/bounded_text.h"
#include "base/rfc3339.h"
#include "gateways/units/errors.h"

namespace plovet::manager {

namespace {

using JsonDoc = nlohmann::ordered_json;

JsonDoc timeText(SystemTime t) { return FormatRFC3339(Time::FromSystem(std::chrono::floor<std::chrono::seconds>(t))); }

template <class T>
JsonDoc orNull(const std::optional<T>& value) {
  return value ? JsonDoc(*value) : JsonDoc(nullptr);
}

}  // namespace

const char* PushActionName(PushAction action) {
  switch (action) {
    case PushAction::Deploy: return "deploy";
    case PushAction::Revoke: return "revoke";
    case PushAction::Drop: return "drop";
  }
  return "deploy";
}

PushFailure DescribePushFailure(const Error& err, SystemTime at) {
  PushFailure failure;
  failure.at = at;
  failure.error = BoundedText(err.message(), PushLedger::kErrorLimit);
  const auto* reply = err.As<gateways::units::UnitReply>();
  if (reply == nullptr) return failure;
  failure.httpStatus = reply->status;
  // An error record's code and message, as the gateway read them from the whole answer; any other
  // body is shown as it is.
  if (reply->record) {
    if (reply->code) failure.code = BoundedText(*reply->code, PushLedger::kCodeLimit);
    if (reply->message) failure.message = BoundedText(*reply->message, PushLedger::kMessageLimit);
  } else if (!reply->body.empty()) {
    failure.message = BoundedText(reply->body, PushLedger::kMessageLimit);
  }
  return failure;
}

PushLedger::PushLedger(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), since_(clock_->Now()) {}

void PushLedger::Succeeded(const model::Application& application, PushAction action) {
  std::lock_guard lock(mu_);
  switch (action) {
    case PushAction::Deploy: ++counts_.deployed; break;
    case PushAction::Revoke: ++counts_.revoked; break;
    case PushAction::Drop: ++counts_.dropped; break;
  }
  retries_.erase(application.ID);
}

void PushLedger::Failed(const model::Application& application, PushAction action, const Error& err,
                        std::optional<Duration> retryIn) {
  const SystemTime now = clock_->Now();
  PushFailure failure = DescribePushFailure(err, now);
  const bool refused = err.As<gateways::units::ErrPolicyRejected>() != nullptr;
  std::lock_guard lock(mu_);
  if (action == PushAction::Revoke) {
    ++(refused ? counts_.revokeRefused : counts_.revokeFailed);
  } else {
    ++(refused ? counts_.deployRefused : counts_.deployFailed);
  }
  auto [it, added] = retries_.try_emplace(application.ID);
  PushRetry& retry = it->second;
  // Attempts count in a row for one action: a revocation after failed deployments starts at one.
  if (added || retry.action != action) retry.attempts = 0;
  retry.applicationId = application.ID;
  retry.policyType = application.PolicyType;
  retry.policyId = application.PolicyID;
  retry.contextId = application.ContextID;
  retry.action = action;
  ++retry.attempts;
  retry.lastFailure = std::move(failure);
  retry.nextAttempt = retryIn ? std::optional<SystemTime>(now + *retryIn) : std::nullopt;
  retry.afterPull = refused && action == PushAction::Deploy && retryIn.has_value();
  if (added && retries_.size() > kMaxEntries) {
    auto oldest = std::min_element(retries_.begin(), retries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure.at < b.second.lastFailure.at;
    });
    retries_.erase(oldest);
  }
}

PushCounts PushLedger::Counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

std::map<std::string, PushRetry> PushLedger::Retries() const {
  std::lock_guard lock(mu_);
  return retries_;
}

std::string PushLedger::Json() const {
  std::lock_guard lock(mu_);
  JsonDoc retries = JsonDoc::array();
  for (const auto& [id, retry] : retries_) {
    const PushFailure& f = retry.lastFailure;
    retries.push_back(JsonDoc{{"applicationId", retry.applicationId},
                           {"policyType", retry.policyType},
                           {"policyId", retry.policyId},
                           {"contextId", retry.contextId},
                           {"action", PushActionName(retry.action)},
                           {"attempts", retry.attempts},
                           {"lastFailure",
                            {{"at", timeText(f.at)},
                             {"httpStatus", orNull(f.httpStatus)},
                             {"code", orNull(f.code)},
                             {"message", orNull(f.message)},
                             {"error", f.error}}},
                           {"nextAttempt", retry.nextAttempt ? timeText(*retry.nextAttempt) : JsonDoc(nullptr)},
                           {"afterPull", retry.afterPull}});
  }
  JsonDoc counts = JsonDoc::object();
  for (const PushCountField& field : kPushCountFields) counts[field.key] = counts_.*field.member;
  // To the millisecond: a start within the same second as the one before is still another start.
  JsonDoc doc{{"since", FormatRFC3339Nano(Time::FromSystem(std::chrono::floor<std::chrono::milliseconds>(since_)))},
              {"counts", std::move(counts)},
              {"retries", std::move(retries)}};
  return doc.dump(-1, ' ', false, JsonDoc::error_handler_t::replace);
}

}  // namespace plovet::manager
