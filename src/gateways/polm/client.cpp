/*
 * Lists the applications assigned to an agent, fetches their policies and reports deployment
 * outcomes over HTTP. Each operation builds a path or body, sends it through the shared retrying
 * transport with freshly made headers, and then checks the transport error, the status and the
 * decoded JSON in that order. Both listings run through one private method, and both ways of
 * fetching policies fill one map batch by batch. A failure at any step ends the operation with an
 * error and drops what was gathered so far.
 */
#include "gateways/polm/client.h"

#include <algorithm>

#include "app/version.h"
#include "base/bounded_text.h"
#include "base/query.h"
#include "gateways/polm/wire.h"

namespace plovet::gateways::polm {

namespace {

constexpr char kApplicationsPath[] = "/api/policy_management/v2/applications";
constexpr char kPoliciesPath[] = "/api/policy_management/v2/policies";
constexpr char kAgentStatusesPath[] = "/api/policy_management/v4/applications/agent_statuses";
// Limits the length of the query, since the ids travel in the URL: 250 ids become requests of 100,
// 100 and 50.
constexpr size_t kPolicyBatchSize = 100;

std::string JoinWithCommas(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  return out;
}

// The list as it is printed in logs: the applications' texts inside brackets.
std::string PrintApplications(const std::vector<model::Application>& apps) {
  // Two applications print as "[first second]", an empty list as "[]".
  std::string out = "[";
  for (size_t i = 0; i < apps.size(); ++i) {
    if (i > 0) out += ' ';
    out += apps[i].String();
  }
  out += ']';
  return out;
}

}  // namespace

std::string ApplicationsQuery(const std::string& agentID, const std::optional<std::string>& policyID,
                              const std::vector<std::string>& policyTypes) {
  std::vector<std::pair<std::string, std::string>> values = {
      {"agentId", agentID}, {"includeTemporary", "true"}, {"policyTypes", JoinWithCommas(policyTypes)}};
  // The place in this list does not matter, because EncodeQuery puts the keys in order: policyId
  // ends up ahead of policyTypes although it is added last.
  if (policyID) values.emplace_back("policyId", *policyID);
  return EncodeQuery(std::move(values));
}

std::string PoliciesQuery(const std::vector<std::string>& policyIDs) {
  return EncodeQuery({{"includeSettings", "1"}, {"includeTemporaries", "true"}, {"policyIds", JoinWithCommas(policyIDs)}});
}

// A null logger is replaced by one that discards, so the methods can log without a check. The
// transport has no such fallback and must not be null.
Client::Client(std::shared_ptr<RetryableTransport> orvaneClient, std::string agentID,
               std::shared_ptr<const log::Logger> logger, config::PolicyMapping policyMapping, bool forceCloudPOLM)
    : orvaneClient_(std::move(orvaneClient)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      policyMapping_(std::move(policyMapping)),
      agentID_(std::move(agentID)),
      forceCloudPOLM_(forceCloudPOLM) {}

std::shared_ptr<Client> NewClient(const std::shared_ptr<RetryableTransport>& transport, std::string agentID,
                                  std::shared_ptr<const log::Logger> logger, const config::Config& config) {
  return std::make_shared<Client>(transport->WithRetryableCodes(config.POLMClient.RetryableCodes), std::move(agentID),
                                  std::move(logger), config.PolicyMapping, config.POLMClient.ForceCloudPOLM);
}

// The headers are built anew for each request. The force-route header is left out entirely when
// the setting is off, not sent with another value.
HeaderMap Client::computeHttpHeaders() const {
  HeaderMap headers;
  SetHeader(headers, "User-Agent", "Plovet/" + VersionText());
  if (forceCloudPOLM_) SetHeader(headers, "X-Proxy-ForceRoute", "external");
  return headers;
}

// Without a policy id the listing covers all policies of the agent. The result is complete or an
// error: one entry that cannot be parsed fails the whole list.
Result<std::vector<model::Application>> Client::listApplications(const std::optional<std::string>& policyID) {
  // The patterns go in the order of the configuration file's keys.
  std::vector<std::string> patterns;
  patterns.reserve(policyMapping_.size());
  // Patterns "a" and "b" give policyTypes=a%2Cb in the query.
  for (const auto& entry : policyMapping_) patterns.push_back(entry.Pattern);
  const std::string path = std::string(kApplicationsPath) + "?" + ApplicationsQuery(agentID_, policyID, patterns);

  Response reply = orvaneClient_->DoRetryableRequest("GET", path, std::nullopt, computeHttpHeaders());
  // The error is passed on unchanged, so a caller can still recognise it with Has.
  if (reply.error) {
    logger_->Error("Received", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
    return Fail(reply.error);
  }
  if (reply.status != 200) {
    return Fail(Error("received " + std::to_string(reply.status) + ". Response: " + BoundedText(reply.body)));
  }
  auto decoded = DecodeGetApplicationsResponse(reply.body);
  if (!decoded) {
    logger_->Debug("JSON serialization error", {log::Str("body", BoundedText(reply.body)), log::Err(decoded.error())});
    return Fail(decoded.error());
  }
  std::vector<model::Application> apps;
  apps.reserve(decoded->Items.size());
  for (const auto& raw : decoded->Items) {
    // The raw text of the entry is handed over, as the application keeps its document byte for
    // byte.
    auto app = model::NewApplicationFromJSON(raw);
    if (!app) return Fail(app.error());
    apps.push_back(std::move(*app));
  }
  // The check avoids building the text of the whole list when debug logging is off.
  if (logger_->Enabled(log::Level::Debug)) {
    logger_->Debug("Got applications from POLM",
                   {log::Int("count", static_cast<int64_t>(apps.size())), log::Str("apps", PrintApplications(apps))});
  }
  return apps;
}

Result<std::vector<model::Application>> Client::ListApplications() { return listApplications(std::nullopt); }

// The service narrows the list to the policy, and the contexts are filtered here. Going through
// the reply rather than through contextIDs keeps the reply's order, and a context id given twice
// does not give an application twice. With no context ids the result is empty, though the request
// is still sent.
Result<std::vector<model::Application>> Client::ListApplicationsForPolicy(const std::string& policyID,
                                                                          const std::vector<std::string>& contextIDs) {
  auto apps = listApplications(policyID);
  if (!apps) return apps;
  std::vector<model::Application> kept;
  for (auto& app : *apps) {
    if (std::find(contextIDs.begin(), contextIDs.end(), app.ContextID) != contextIDs.end()) {
      kept.push_back(std::move(app));
    }
  }
  return kept;
}

// Policies added before a failure stay in the map, so the caller must discard it when an error
// comes back.
Error Client::getPolicyBatch(const std::vector<std::string>& ids, std::map<std::string, model::Policy>& policies,
                             const std::function<void(model::Policy&)>& shrink) {
  const std::string path = std::string(kPoliciesPath) + "?" + PoliciesQuery(ids);
  Response reply = orvaneClient_->DoRetryableRequest("GET", path, std::nullopt, computeHttpHeaders());
  if (reply.error) return reply.error;
  if (reply.status != 200) {
    return Error("get policy: got " + std::to_string(reply.status) + ". Response: " + BoundedText(reply.body));
  }
  auto decoded = DecodeGetPoliciesResponse(reply.body);
  if (!decoded) return decoded.error();
  for (const auto& item : decoded->Items) {
    // Each item carries a list of policies of its own, hence the two loops.
    for (const auto& raw : item.Policy) {
      auto policy = model::NewPolicyFromJSON(raw);
      if (!policy) return policy.error();
      // The id is copied because the policy is moved in the next statement. Moving the id out of
      // the policy instead would leave the stored policy without it.
      std::string id = policy->ID;
      // try_emplace changes nothing when the id is already there, so the first document wins, also
      // across batches.
      auto [at, added] = policies.try_emplace(std::move(id), std::move(*policy));
      // Works on the policy inside the map, and only on one just added, so no policy is shrunk
      // twice. GetPolicies passes an empty function, which must not be called.
      if (added && shrink) shrink(at->second);
    }
  }
  return {};
}

Result<std::map<std::string, model::Policy>> Client::GetPoliciesShrunk(
    const std::vector<std::string>& policyIDs, const std::function<void(model::Policy&)>& shrink) {
  std::map<std::string, model::Policy> policies;
  // Without ids the loop does not run: no request is sent and the empty map is a success.
  for (size_t first = 0; first < policyIDs.size(); first += kPolicyBatchSize) {
    // The last batch may be short. For 250 ids the ranges are 0 to 100, 100 to 200 and 200 to 250,
    // the end not included.
    const size_t last = std::min(policyIDs.size(), first + kPolicyBatchSize);
    std::vector<std::string> batch(policyIDs.begin() + static_cast<ptrdiff_t>(first),
                                   policyIDs.begin() + static_cast<ptrdiff_t>(last));
    // The first failing batch ends the work, and later batches are not requested.
    if (Error err = getPolicyBatch(batch, policies, shrink)) return Fail(err);
  }
  return policies;
}

Error Client::PatchApplications(const std::string& contextID, const std::string& policyID,
                                model::ApplicationStatus status, int64_t sequenceID,
                                const std::optional<Time>& nextRunTime, const std::vector<errors::Error>& errors) {
  AgentStatus item;
  item.ContextID = contextID;
  item.PolicyID = policyID;
  // Empty errors, a zero sequence id and a missing run time need no handling here, as the encoding
  // leaves those members out.
  item.Deployment = DeploymentStatus{model::String(status), errors};
  item.SequenceID = sequenceID;
  item.NextRunTime = nextRunTime;
  PatchApplicationsStatusRequest request;
  request.Items.push_back(std::move(item));
  auto body = request.MarshalJSON();
  // If the request cannot be encoded, nothing is sent.
  if (!body) return body.error();

  Response reply = orvaneClient_->DoRetryableRequest("PATCH", kAgentStatusesPath, *body, computeHttpHeaders());
  if (reply.error) return reply.error;
  // Other codes count as failure, even 202.
  if (reply.status == 200 || reply.status == 204) return {};
  logger_->Debug("Received", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
  return Error("got " + std::to_string(reply.status) + " while reporting status. Response: " + BoundedText(reply.body));
}

}  // namespace plovet::gateways::polm
