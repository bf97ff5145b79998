#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ctl/status.h"

namespace plovet::ctl {

// The status view's part about the push's retries: a table of every application that the push
// retries or gave up on (policy type, policy id, context, action, attempts, when the last attempt
// failed, the unit's answer, the next attempt or "gave up"), or one line saying why it is unknown;
// nothing when there is nothing to say.
std::string RetriesTable(const Status& status);

// One retry for the JSON document: {action, attempts, lastFailure {at, httpStatus, code, message,
// error}, nextAttempt}, with the application's identity first when `withIdentity`.
nlohmann::ordered_json RetryJson(const PushRetryView& retry, bool withIdentity);

// The "retry" of a stored application: its retry, or null.
nlohmann::ordered_json RetryOf(const Status& status, const std::string& applicationId);

// The document's "push": null when unknown, else {since, counts, retries (every one, sorted)}.
nlohmann::ordered_json PushJson(const Status& status);

}  // namespace plovet::ctl
