/*
 * Reads what the service tells about its deployments and puts single entries of it into words.
 * FetchPushState makes the request and hands a 200 body to ParsePushState, which fills a
 * PushState; RefusalText and NextAttemptText later word one retry from it. The parser insists on
 * the outer shape of the document but is lenient within it, so one odd field costs that field and
 * not the whole view.
 */
#include "ctl/push_state.h"

#include <nlohmann/json.hpp>

#include "ctl/service_client.h"

namespace plovet::ctl {

namespace {

// A missing key, a null and a value of another type all give nullopt, so callers need not tell
// them apart.
std::optional<std::string> optionalText(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The parser stores whole numbers from 0 up as unsigned, so a negative number or a fraction counts
// as 0 here, like a missing key.
std::uint64_t count(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

Result<PushState> ParsePushState(const std::string& body) {
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  // The presence checks must come first: on a const document, operator[] with a missing key is
  // undefined.
  if (!doc.is_object() || !doc.contains("counts") || !doc["counts"].is_object() || !doc.contains("retries") ||
      !doc["retries"].is_array()) {
    return Fail(Error("the service's deployments are not readable"));
  }
  PushState state;
  state.since = optionalText(doc, "since").value_or("");
  const nlohmann::json& c = doc["counts"];
  // The field list pairs each JSON key with its counter, so a counter added there is read without
  // a change here.
  for (const manager::PushCountField& field : manager::kPushCountFields) state.counts.*field.member = count(c, field.key);
  for (const nlohmann::json& entry : doc["retries"]) {
    if (!entry.is_object()) continue;
    PushRetryView retry;
    retry.applicationId = optionalText(entry, "applicationId").value_or("");
    // The id is the key of the map, so an entry without one could not be found again and is
    // skipped.
    if (retry.applicationId.empty()) continue;
    retry.policyType = optionalText(entry, "policyType").value_or("");
    retry.policyId = optionalText(entry, "policyId").value_or("");
    retry.contextId = optionalText(entry, "contextId").value_or("");
    retry.action = optionalText(entry, "action").value_or("");
    if (auto it = entry.find("attempts"); it != entry.end() && it->is_number_integer()) {
      retry.attempts = it->get<std::int64_t>();
    }
    // Stays optional, unlike the texts above, because NextAttemptText reads its absence as having
    // given up.
    retry.nextAttempt = optionalText(entry, "nextAttempt");
    if (auto it = entry.find("afterPull"); it != entry.end() && it->is_boolean()) retry.afterPull = it->get<bool>();
    if (auto it = entry.find("lastFailure"); it != entry.end() && it->is_object()) {
      const nlohmann::json& f = *it;
      retry.lastFailure.at = optionalText(f, "at").value_or("");
      if (auto s = f.find("httpStatus"); s != f.end() && s->is_number_integer()) retry.lastFailure.httpStatus = s->get<int>();
      retry.lastFailure.code = optionalText(f, "code");
      retry.lastFailure.message = optionalText(f, "message");
      retry.lastFailure.error = optionalText(f, "error").value_or("");
    }
    // The key is looked up before the assignment moves the entry's fields. If an id occurs twice,
    // the later entry wins.
    state.retries[retry.applicationId] = std::move(retry);
  }
  return state;
}

Result<PushState> FetchPushState(const config::Config& config, ipc::HttpClient& http) {
  const std::string url = RouteURL(config, "/deployments");
  if (url.empty()) return Fail(Error("the configured port is 0: the service listens on a port the system chose at start"));
  auto reply = http.Do(ipc::HttpRequest{"GET", url, {}, ""});
  if (!reply) return Fail(Error("asking " + url + ": " + reply.error().message()));
  switch (reply->status) {
    case 200: return ParsePushState(reply->body);
    case 403: return Fail(Error(url + " answered 403: this user may not read the service's retry state"));
    case 404:
      return Fail(Error(url + " answered 404: the running service does not tell its retry state (a version older than "
                              "plovetctl's; restart it)"));
    case 503: return Fail(Error(url + " answered 503: the service waits for the agent's registration"));
    default: return Fail(Error(url + " answered " + std::to_string(reply->status)));
  }
}

// The colon appears only between a code and a message; a bare status takes a blank, as in "400 bad
// port". The general error text is used only when the unit gave neither code nor message.
std::string RefusalText(const PushFailureView& failure) {
  std::string text;
  if (failure.httpStatus) text = std::to_string(*failure.httpStatus);
  if (failure.code) text += (text.empty() ? "" : " ") + *failure.code;
  if (failure.message) text += (text.empty() ? "" : (failure.code ? ": " : " ")) + *failure.message;
  if (!failure.code && !failure.message) text += (text.empty() ? "" : " ") + failure.error;
  return text;
}

std::string NextAttemptText(const PushRetryView& retry) {
  // Checked before `afterPull`, which means nothing without a time and would lead to reading an
  // empty optional.
  if (!retry.nextAttempt) return "gave up";
  if (retry.afterPull) return "the next pull, not before " + *retry.nextAttempt;
  return *retry.nextAttempt;
}

}  // namespace plovet::ctl
