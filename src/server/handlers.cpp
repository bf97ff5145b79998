#include "server/handlers.h"

#include <utility>

#include "base/bounded_text.h"
#include "model/json_doc.h"
#include "server/error_response.h"
#include "server/request_bodies.h"
#include "server/router.h"

namespace plovet::server {

namespace {

net::Response Status(int status) {
  net::Response response;
  response.status = status;
  return response;
}

// Feature lists that may wait for the loop at once; more are refused as busy.
constexpr size_t kMaxWaitingFeatureUpdates = 4;

const Error& ErrNoticesBusy() {
  static const Error err("too many feature notices wait for the synchronization loop: send it again later");
  return err;
}

// Built once on first use, which the language makes safe across threads, so a reference can be
// returned.
const Error& ErrLoopNotTaking() {
  static const Error err("the synchronization loop did not take the request: the service is stopping");
  return err;
}

// Builds a JSON array: the texts a and b give ["a","b"], and an empty list gives [].
std::string JsonTexts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i == 0 ? "" : ",") + jsondoc::QuoteString(texts[i]);
  return out + "]";
}

}  // namespace

Handlers::Handlers(HandlerDeps deps) : deps_(std::move(deps)) {
  if (deps_.logger == nullptr) deps_.logger = log::Logger::Discard();
  if (deps_.stopping == nullptr) deps_.stopping = std::make_shared<loop::StopSignal>();
  notices_ = std::make_shared<FeatureNotices>(deps_.manager, kMaxWaitingFeatureUpdates);
}

net::Response Handlers::noticeAnswer(FeatureNotices::Outcome outcome) const {
  switch (outcome) {
    case FeatureNotices::Outcome::kDelivered:
      return Status(204);
    case FeatureNotices::Outcome::kBusy:
      return errorResponse(ErrNoticesBusy(), 503, *deps_.logger);
    case FeatureNotices::Outcome::kStopped:
      break;
  }
  return fail(ErrLoopNotTaking());
}

net::Response Handlers::fail(const Error& err) const { return errorResponse(err, 400, *deps_.logger); }

net::Response Handlers::healthzHandler(const net::Request&) const { return Status(200); }

// Both requests only put into queues and never wait, so the answer does not wait for them.
net::Response Handlers::sync(const net::Request&) const {
  deps_.manager->TriggerStateSync();
  deps_.gardix->TriggerMetricsCollection(true, false);
  return Status(204);
}

net::Response Handlers::scheduleHandle(const net::Request& request) const {
  deps_.logger->Info("/api/sched was raised");
  if (request.body_error) return fail(request.body_error);
  auto body = ParseSchedRequest(request.body);
  if (!body) return fail(body.error());
  // A body can parse and still carry no ID; it is refused before the manager is asked.
  if (body->id.empty()) return fail(Error("no Schedule ID in request"));
  if (Error err = deps_.manager->OnTime(body->id)) return fail(err);
  return Status(200);
}

net::Response Handlers::runNow(const net::Request& request) const {
  if (request.body_error) return fail(request.body_error);
  auto body = ParseRunRequest(request.body);
  if (!body) return fail(body.error());
  std::string sessionName = GetHeader(request.headers, "X-Apigw-Session-Name");
  std::string sessionLogin = GetHeader(request.headers, "X-Apigw-Session-Login");
  // Queued before the run because RunNow waits for its outcome; the collection is therefore
  // requested even when the run then fails.
  deps_.gardix->TriggerMetricsCollection(true, true);
  Error err = deps_.manager->RunNow(body->policyId, body->contextIds, body->tag, body->state, body->arg, sessionName,
                                    sessionLogin);
  if (err) {
    // The request's texts come from outside: they are quoted bounded.
    const std::string contextIDs = JsonTexts(body->contextIds);
    // The context IDs are logged as JSON only when the whole array fits the limit, since a
    // shortened array would no longer be valid JSON; a longer one goes in as bounded text.
    deps_.logger->Error("RunNow Failed",
                        {log::Str("policy_id", BoundedText(body->policyId)),
                         contextIDs.size() <= kQuotedTextLimit ? log::Json("context_ids", contextIDs)
                                                               : log::Str("context_ids", BoundedText(contextIDs)),
                         log::Str("tag", BoundedText(body->tag)), log::Str("state", BoundedText(body->state)),
                         log::Str("session_name", BoundedText(sessionName)), log::Err(err)});
    return fail(err);
  }
  return Status(204);
}

net::Response Handlers::InvalidateFeatures(const net::Request&) const {
  return noticeAnswer(notices_->Invalidate(deps_.stopping.get()));
}

net::Response Handlers::UpdateAvailableFeatures(const net::Request& request) const {
  if (request.body_error) return fail(request.body_error);
  auto reply = deps_.parseFeaturesReply(request.body, deps_.logger);
  if (!reply) return fail(reply.error());
  return noticeAnswer(notices_->Update(std::move(reply->availableFeatures), std::move(reply->erroneousFeatures),
                                       deps_.stopping.get()));
}

net::Response Handlers::metrics(const net::Request&) const {
  if (deps_.metricsPage == nullptr) return NotFound();
  net::Response response;
  response.status = 200;
  SetHeader(response.headers, "Content-Type", metrics::kMetricsContentType);
  response.body = deps_.metricsPage->Text();
  return response;
}

net::Response Handlers::lastSteps(const net::Request&) const {
  if (deps_.steps == nullptr) return NotFound();
  return net::Response::Json(200, deps_.steps->Json());
}

}  // namespace plovet::server
