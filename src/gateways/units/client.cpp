#include "gateways/units/client.h"

#include <algorithm>

#include "base/bounded_text.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/quote.h"
#include "gateways/polm/wire.h"
#include "gateways/units/wire.h"

namespace plovet::gateways::units {

namespace {

// The join leaves one slash between the parts, so "/api/a/" and "/api/b" in the configuration give
// "/api/a/deployment" and "/api/b/deployment".
std::string ComponentPath(const config::ComponentUri& component, std::string_view action) {
  return JoinPath({component.Uri, action});
}

// The mapping as printed in logs: map[pattern:[{uri optional} ...] ...], patterns sorted.
std::string PrintMapping(const config::PolicyMapping& mapping) {
  // Sorts pointers, not the mapping itself: the mapping's own order decides which pattern wins and
  // must stay as it is. The stable sort keeps equal patterns in their configured order.
  std::vector<const config::PolicyMappingEntry*> entries;
  for (const auto& entry : mapping) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->Pattern < b->Pattern; });
  std::string out = "map[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ' ';
    out += entries[i]->Pattern + ":[";
    for (size_t j = 0; j < entries[i]->Units.size(); ++j) {
      if (j > 0) out += ' ';
      out += "{" + entries[i]->Units[j].Uri + " " + (entries[i]->Units[j].Optional ? "true" : "false") + "}";
    }
    out += "]";
  }
  out += "]";
  return out;
}

// The run-style request that schedules and validation send: the policy, the application's
// context and the resource record of that context.
PutRunRequest ApplicationRequest(const model::Application& application, const model::Policy& policy) {
  // AgentID, State and Arg stay empty here, and the encoder drops empty members, so the units
  // receive only the policy, contextIds and resources, plus the tag that Schedules sets
  // afterwards.
  PutRunRequest request;
  request.Policy = policy.JSON;
  request.ContextIDs = {application.ContextID};
  request.Resources = {polm::Resource{.ID = application.ContextID}.MarshalJSON()};
  return request;
}

}  // namespace

// A null logger becomes a discarding one, so the methods use logger_ without checking it. The
// transport has no such fallback and must not be null.
Client::Client(std::shared_ptr<RetryableTransport> orvaneClient, std::shared_ptr<const log::Logger> logger,
               config::PolicyMapping policyMapping, std::string agentID)
    : orvaneClient_(std::move(orvaneClient)),
      logger_(logger ? std::move(logger) : log::Logger::Discard()),
      policyMapping_(std::move(policyMapping)),
      agentID_(std::move(agentID)) {}

// The mapping is walked in the order of the configuration file's keys and the first pattern that
// matches the type wins, so a type that several patterns match always goes to the same components
// (list the specific patterns before the broad ones). A malformed pattern matches nothing.
Result<std::vector<config::ComponentUri>> Client::resolveUnitURI(const std::string& policyType) const {
  for (const auto& entry : policyMapping_) {
    // Two tests in one: the first is false for a malformed pattern, the second for a well-formed
    // one that doesn't match. Either way the search moves on to the next entry.
    auto matched = MatchPattern(entry.Pattern, policyType);
    if (matched && *matched) return entry.Units;
  }
  return Fail(ErrPolicyUnmapped());
}

Error Client::Deploy(const std::string& contextID, const model::Policy& policy, model::ApplicationStatus status) {
  auto components = resolveUnitURI(policy.Type);
  if (!components) return components.error();
  PutDeploymentRequest request{model::String(status), policy.JSON, agentID_, {contextID}};
  auto body = request.MarshalJSON();
  if (!body) return body.error();

  Error unavailable;
  bool accepted = false;
  for (const auto& component : *components) {
    const std::string path = ComponentPath(component, "/deployment");
    Response reply = orvaneClient_->DoRetryableRequest("PUT", path, *body, {});
    if (reply.error) return Error::Wrap(reply.error.message() + ". uri: " + path, reply.error);
    switch (reply.status) {
      case 204:
        accepted = true;
        continue;
      case 400: {
        logger_->Debug("Received", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
        Error rejected =
            NewPolicyRejected(NewUnitReplyError("deploy error. Policy was rejected by unit, Response: " + BoundedText(reply.body),
                                              reply.status, reply.body),
                            accepted);
        return Error::Wrap(rejected.message() + ". uri: " + path, rejected);
      }
      case 404: {
        if (component.Optional) {
          logger_->Info("[Deploy] Unable to contact Component's URI, skipping component as marked optional",
                        {log::Str("policy_type", policy.Type), log::Str("uri", path)});
          continue;
        }
        logger_->Debug("Received", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
        Error missing =
            NewUnitUnavailable(NewUnitReplyError(
            "unit endpoint not found (404). uri: " + path + ". Response: " + BoundedText(reply.body), reply.status, reply.body));
        // A revocation still reaches the other components; the missing one is reported at the end.
        if (status != model::ApplicationStatus::Removing) return missing;
        unavailable = missing;
        continue;
      }
      default:
        logger_->Debug("Received", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
        return NewUnitReplyError("got " + std::to_string(reply.status) + " while deploying policy to " + path +
                                     ". Response: " + BoundedText(reply.body),
                                 reply.status, reply.body);
    }
  }
  return unavailable;
}

// Stops at the first failure, whatever the state argument says. Empty tag, state and arg are left
// out of the body, while the session values go as headers.
Error Client::Run(const model::Policy& policy, const std::vector<std::string>& contextIDs, const std::string& tag,
                  const std::string& state, const std::string& arg, const std::string& sessionName,
                  const std::string& sessionLogin) {
  auto components = resolveUnitURI(policy.Type);
  if (!components) return components.error();
  PutRunRequest request;
  request.Policy = policy.JSON;
  request.ContextIDs = contextIDs;
  request.AgentID = agentID_;
  request.Tag = tag;
  request.State = state;
  request.Arg = arg;
  auto body = request.MarshalJSON();
  if (!body) return body.error();
  // Both session headers travel even when empty: the unit tells "no session" from "not passed on".
  HeaderMap headers;
  SetHeader(headers, "X-Apigw-Session-Name", sessionName);
  SetHeader(headers, "X-Apigw-Session-Login", sessionLogin);

  for (const auto& component : *components) {
    const std::string path = ComponentPath(component, "/run");
    Response reply = orvaneClient_->DoRetryableRequest("PUT", path, *body, headers);
    // Returned as it came, so callers can still recognise the transport's error by identity.
    // Unlike Deploy, no path is added.
    if (reply.error) return reply.error;
    if (reply.status == 204) continue;
    // A 404 from a required component fails this test and ends as the general error below, without
    // the ErrUnitUnavailable detail.
    if (reply.status == 404 && component.Optional) {
      logger_->Info("[Run] Unable to contact Component's URI, skipping component as marked optional",
                    {log::Str("policy_type", policy.Type), log::Str("uri", path)});
      continue;
    }
    logger_->Debug("Received", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
    return Error("got " + std::to_string(reply.status) + " while running on " + path + " policy. Response: " +
                 BoundedText(reply.body));
  }
  return {};
}

// All or nothing: a failure on a later component discards the bodies already collected. The
// Optional flag is not consulted, so a 404 from an optional component fails the call as well.
Result<std::vector<std::string>> Client::Schedules(const model::Application& application, const model::Policy& policy,
                                                   const std::string& tag) {
  auto components = resolveUnitURI(policy.Type);
  if (!components) {
    logger_->Error("sched: No mapping for",
                   {log::Str("policy", policy.Type), log::Str("mappings", PrintMapping(policyMapping_))});
    // Built from the cause's text alone, whereas the other three calls return the resolver's error
    // itself, which callers can test with Has(ErrPolicyUnmapped()).
    return Fail(Error("unsupported policy type: couldn't resolve " + Quote(policy.Type) + ": " +
                      components.error().message()));
  }
  PutRunRequest request = ApplicationRequest(application, policy);
  request.Tag = tag;
  auto body = request.MarshalJSON();
  if (!body) return Fail(body.error());

  std::vector<std::string> replies;
  for (const auto& component : *components) {
    const std::string path = ComponentPath(component, "/schedules");
    Response reply = orvaneClient_->DoRetryableRequest("PUT", path, *body, {});
    if (reply.error) {
      logger_->Error("schedules: Failed to PUT", {log::Str("uri", path), log::Err(reply.error)});
      return Fail(reply.error);
    }
    if (reply.status != 200) {
      logger_->Error("schedules: Not OK status received", {log::Str("input", request.Print()),
                                                           log::Int("status", reply.status),
                                                           log::Str("body", BoundedText(reply.body))});
      return Fail(Error("schedules request is rejected " + BoundedText(reply.body) + " (" + std::to_string(reply.status) +
                        ") for policy " + policy.Type + "(" + path + ")"));
    }
    // The body can be moved out because reply belongs to this iteration and nothing reads it
    // afterwards.
    replies.push_back(std::move(reply.body));
  }
  return replies;
}

Error Client::Validate(const model::Application& application, const model::Policy& policy) {
  auto components = resolveUnitURI(policy.Type);
  if (!components) return components.error();
  auto body = ApplicationRequest(application, policy).MarshalJSON();
  if (!body) return body.error();

  for (const auto& component : *components) {
    // The query is added after the join, so the path joining never sees it.
    const std::string path = ComponentPath(component, "/validator") + "?ensureSettingsDependencies=true";
    Response reply = orvaneClient_->DoRetryableRequest("PUT", path, *body, {});
    // Each component gets at most one retry. A second 401 is not caught again and ends in the
    // status check below as a failed validation.
    if (!reply.error && reply.status == 401) {
      logger_->Warn("Call to /validator returned 401; refreshing token and retrying once",
                    {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID)});
      // A failed refresh is only logged. The retry goes out regardless, and its reply alone
      // decides the outcome.
      if (Error err = orvaneClient_->RefreshToken()) {
        logger_->Warn("Token refresh before /validator retry failed",
                      {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID), log::Err(err)});
      }
      reply = orvaneClient_->DoRetryableRequest("PUT", path, *body, {});
    }
    if (reply.error) {
      logger_->Error("Failed to call /validator", {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID),
                                                   log::Int("status", reply.status), log::Err(reply.error)});
      return Error("failed to call /validator, " + reply.error.message());
    }
    // Applies to required and optional components alike, and the components after this one are not
    // asked.
    if (reply.status == 404) {
      logger_->Info("Call to /validator returned 404 Not Found, Unit doesn't support validations. Proceeding",
                    {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID)});
      return {};
    }
    if (reply.status != 200) {
      logger_->Error("Call to /validator didn't return success",
                     {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body)),
                      log::Str("app_id", application.ID), log::Str("policy_id", policy.ID)});
      return Error("failed to validate app (" + application.ID + "), policy (" + policy.ID + "), status (" +
                   std::to_string(reply.status) + ")");
    }
  }
  logger_->Debug("Call to /validator returned OK for all endpoints",
                 {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID)});
  return {};
}

}  // namespace plovet::gateways::units
