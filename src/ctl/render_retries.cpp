/*
 * Turns the push state of a Status into a table for people and into JSON for scripts. The table
 * and the JSON list share one sort, so both name the retries in the same order, while the lookup
 * for a single application goes straight to the map by its id. A Status without push state means
 * unknown, which is kept apart from push state whose retries are empty.
 */
#include "ctl/render_retries.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include "ctl/table.h"

namespace plovet::ctl {

namespace {

using Json = nlohmann::ordered_json;

// The pointers refer into push.retries, so they hold only while that map lives unchanged. The
// application id comes last in the comparison, to settle the order of entries whose type, policy
// and context are equal.
std::vector<const PushRetryView*> Sorted(const PushState& push) {
  std::vector<const PushRetryView*> out;
  for (const auto& [id, retry] : push.retries) out.push_back(&retry);
  std::sort(out.begin(), out.end(), [](const PushRetryView* a, const PushRetryView* b) {
    return std::tie(a->policyType, a->policyId, a->contextId, a->applicationId) <
           std::tie(b->policyType, b->policyId, b->contextId, b->applicationId);
  });
  return out;
}

// An absent value becomes JSON null, so its key stays in the document.
template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string RetriesTable(const Status& status) {
  if (!status.push) {
    // StatusCommand leaves the detail empty when the service is not up, so nothing is printed
    // about the push then.
    if (status.pushDetail.empty()) return "";
    return "\nretries unknown: " + Cell(status.pushDetail) + "\n";
  }
  if (status.push->retries.empty()) return "";
  constexpr std::size_t kColumns = 8;
  std::vector<std::array<std::string, kColumns>> lines;
  lines.push_back({"NOT APPLIED", "POLICY ID", "CONTEXT", "ACTION", "ATTEMPTS", "LAST FAILURE", "ANSWER", "NEXT ATTEMPT"});
  for (const PushRetryView* retry : Sorted(*status.push)) {
    lines.push_back({Cell(retry->policyType), Cell(retry->policyId), Cell(retry->contextId), Cell(retry->action),
                     std::to_string(retry->attempts), Cell(retry->lastFailure.at), Cell(RefusalText(retry->lastFailure)),
                     Cell(NextAttemptText(*retry))});
  }
  return "\n" + Aligned(lines);
}

Json RetryJson(const PushRetryView& retry, bool withIdentity) {
  Json out = Json::object();
  if (withIdentity) {
    out["applicationId"] = retry.applicationId;
    out["policyType"] = retry.policyType;
    out["policyId"] = retry.policyId;
    out["contextId"] = retry.contextId;
  }
  const PushFailureView& f = retry.lastFailure;
  out["action"] = retry.action;
  out["attempts"] = retry.attempts;
  // The error is a plain text, so it is a string even when empty; the three fields before it can
  // be null.
  out["lastFailure"] = Json{{"at", f.at},
                            {"httpStatus", OrNull(f.httpStatus)},
                            {"code", OrNull(f.code)},
                            {"message", OrNull(f.message)},
                            {"error", f.error}};
  out["nextAttempt"] = OrNull(retry.nextAttempt);
  out["afterPull"] = retry.afterPull;
  return out;
}

Json RetryOf(const Status& status, const std::string& applicationId) {
  if (!status.push) return nullptr;
  auto it = status.push->retries.find(applicationId);
  // Null here can mean no retry or no push state; the document's "push" tells the two apart.
  if (it == status.push->retries.end()) return nullptr;
  return RetryJson(it->second, false);
}

Json PushJson(const Status& status) {
  if (!status.push) return nullptr;
  const PushCountsView& c = status.push->counts;
  Json retries = Json::array();
  for (const PushRetryView* retry : Sorted(*status.push)) retries.push_back(RetryJson(*retry, true));
  Json counts = Json::object();
  // Keys, order and values come from the field table through member pointers, so a counter added
  // there appears here without a change.
  for (const manager::PushCountField& field : manager::kPushCountFields) counts[field.key] = c.*field.member;
  return Json{{"since", status.push->since},
              {"counts", std::move(counts)},
              {"retries", std::move(retries)}};
}

}  // namespace plovet::ctl
