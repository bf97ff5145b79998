/*
 * Records each posted metrics object and answers with the configured score. The metrics do not
 * influence the score; only its id changes from answer to answer. The route handler, Configure and
 * the accessors share score_ and received_ under mu_.
 */
#include "sim/scoring_service.h"

#include "sim/replies.h"

namespace plovet::sim {

namespace {

constexpr char kDomain[] = "CVSS";

// The total is a fixed figure, not a sum: the six metrics of 10 out of 20 add up to 60 out of 120,
// while the total says 70 out of 100.
Json DefaultScore() {
  Json value = Json{{"current", 10}, {"max", 20}};
  return Json{{"score",
               {{"total", {{"current", 70}, {"max", 100}}},
                {"metrics",
                 {{"antimalware", value},
                  {"backup", value},
                  {"firewall", value},
                  {"vpn", value},
                  {"disk_encryption", value},
                  {"ntlm", value}}}}},
              {"alg", {{"server_version", 1}, {"client_version", 1}}},
              {"details", {{"os", {{"name", "Linux"}, {"version", "sim"}}}}}};
}

}  // namespace

ScoringService::ScoringService() : score_(DefaultScore()) {
  routes_.Add("POST", "/api/cvss/v1/protection/score/{platform}", [this](const net::Request& request, const PathParams&) {
    auto metrics = ParseJson(request.body);
    if (!metrics || !metrics->is_object()) {
      return ServiceError(400, kDomain, "BAD_REQUEST", "the metrics must be a JSON object");
    }
    std::lock_guard lock(mu_);
    received_.push_back(std::move(*metrics));
    // A copy takes the id, so score_ stays as configured. An id in the configured score is
    // overwritten, and the first answer carries "score-1".
    Json score = score_;
    score["id"] = "score-" + std::to_string(++answered_);
    return JsonReply(200, score);
  });
}

Error ScoringService::Configure(const Json& section) {
  // A null section, or one without a score, brings back the default. The received documents and
  // the id counter carry on across a Configure.
  Json score = DefaultScore();
  if (section.is_object() && section.contains("score")) {
    score = section["score"];
    if (!score.is_object()) return Error("scenario: services.scoring.score must be an object");
  } else if (!section.is_null() && !section.is_object()) {
    return Error("scenario: services.scoring must be an object");
  }
  std::lock_guard lock(mu_);
  score_ = std::move(score);
  return {};
}

net::Response ScoringService::Handle(const net::Request& request) { return routes_.Dispatch(request, kDomain); }

std::vector<Json> ScoringService::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

Json ScoringService::State() const {
  std::lock_guard lock(mu_);
  return Json{{"received", received_}, {"score", score_}};
}

}  // namespace plovet::sim
