/*
 * Turns install, remove and invalidate calls into one kind of POST and maps the HTTP answer to a
 * FeatureChange. The three public methods differ in the path and in which of the added, removed
 * and current lists they fill; featureChangeRequest builds the body, sends it and reads the
 * status. Invalidate then folds the FeatureChange into a plain Error, so its callers see not-ready
 * as a failure.
 */
#include "base/bounded_text.h"
#include "gateways/updatectrl/client.h"

#include <nlohmann/json.hpp>

#include "gateways/json_codec.h"

namespace plovet::gateways::updatectrl {

namespace {

constexpr char kFeaturesPath[] = "/api/update-controller/v1/ls_features";
constexpr char kInvalidatePath[] = "/api/update-controller/v1/invalidate_features";

// An absent list becomes null but an empty one becomes [], so Invalidate({}) still sends
// "current":[] and says that no feature is in use.
nlohmann::ordered_json ListJson(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  return nlohmann::ordered_json(*list);
}

}  // namespace

const Error& ErrUpdateControllerNotReady() {
  static const Error err("Update controller is not ready to serve the request");
  return err;
}

// A null logger is swapped for the discarding one, which lets the methods use logger_ unchecked.
// The transport has no such fallback and must not be null.
Client::Client(std::shared_ptr<RetryableTransport> transport, std::shared_ptr<const log::Logger> logger)
    : transport_(std::move(transport)), logger_(logger ? std::move(logger) : log::Logger::Discard()) {}

FeatureChange Client::featureChangeRequest(const std::string& path, const List& added, const List& removed,
                                           const List& current) {
  // Key order is part of the request: added, removed, current; an absent list is null. Feature
  // names come from policies: invalid UTF-8 in them is replaced, as everywhere else.
  nlohmann::ordered_json body;
  body["added"] = ListJson(added);
  body["removed"] = ListJson(removed);
  body["current"] = ListJson(current);

  Response reply = transport_->DoRetryableRequest("POST", path, jsoncodec::Dump(body), {});
  // The error is tested before the status because a reply can carry both, and the status of a
  // failed exchange must not be mapped.
  if (reply.error) {
    logger_->Error("update client: Failed to POST", {log::Str("uri", path), log::Err(reply.error)});
    return {OperationStatus::Error, {}, reply.error};
  }
  const std::string addedJson = jsoncodec::Dump(ListJson(added));
  const std::string removedJson = jsoncodec::Dump(ListJson(removed));
  const std::string currentJson = jsoncodec::Dump(ListJson(current));
  logger_->Debug("[featureChangeRequest] Update Controller request",
                 {log::Str("uri", path), log::Json("added", addedJson), log::Json("removed", removedJson),
                  log::Json("current", currentJson), log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
  switch (reply.status) {
    // An empty body is valid here and gives Pending with no features. The erroneous names are not
    // passed on; ParseFeaturesReply has logged them.
    case 202: {
      auto parsed = ParseFeaturesReply(reply.body, *logger_);
      if (!parsed) {
        logger_->Error("[featureChangeRequest] Update Controller: update parse failed",
                       {log::Str("body", BoundedText(reply.body)), log::Err(parsed.error())});
        return {OperationStatus::Error, {}, parsed.error()};
      }
      return {OperationStatus::Pending, std::move(parsed->available), {}};
    }
    case 204:
      return {OperationStatus::Done, {}, {}};
    // NotReady carries no Error of its own; Invalidate supplies one.
    case 409:
    case 502:
    case 503:
      return {OperationStatus::NotReady, {}, {}};
    // Even a 200 lands here: success is 202 or 204, nothing else.
    default:
      logger_->Error("[featureChangeRequest] Update Controller: unknown status received",
                     {log::Str("uri", path), log::Json("added", addedJson), log::Json("removed", removedJson),
                      log::Json("current", currentJson), log::Int("status", reply.status),
                      log::Str("body", BoundedText(reply.body))});
      return {OperationStatus::Error,
              {},
              Error("feature change request rejected: http code is " + std::to_string(reply.status) + ", body is '" +
                    BoundedText(reply.body) + "'")};
  }
}

FeatureChange Client::Install(const std::vector<std::string>& features) {
  return featureChangeRequest(kFeaturesPath, features, std::nullopt, std::nullopt);
}

FeatureChange Client::Remove(const std::vector<std::string>& removed, const std::vector<std::string>& current) {
  return featureChangeRequest(kFeaturesPath, std::nullopt, removed, current);
}

Error Client::Invalidate(const std::vector<std::string>& current) {
  FeatureChange change = featureChangeRequest(kInvalidatePath, std::nullopt, std::nullopt, current);
  switch (change.status) {
    case OperationStatus::Error:
      return change.error;
    case OperationStatus::Done:
    case OperationStatus::Pending:
      return {};
    case OperationStatus::NotReady:
      return ErrUpdateControllerNotReady();
  }
  // Reached when status holds a value outside the enum, since the switch has no default.
  return change.error;
}

}  // namespace plovet::gateways::updatectrl
