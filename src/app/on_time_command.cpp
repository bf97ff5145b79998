/*
 * Sends one PUT for a schedule id through the agent core's socket and turns the result into an
 * exit status. Configuration, logger, id check, client, status query and request follow in that
 * order, and a failure at each step returns 1. Problems met before the logger exists are printed,
 * later ones are logged.
 */
#include "app/commands.h"
#include "base/bounded_text.h"
#include "base/uuid.h"
#include "config/config.h"
#include "log/new_logger.h"
#include "model/json_doc.h"
#include "orvane/local_client.h"
#include "orvane/sso_client.h"

namespace plovet::app {

int OnTimeCommand(const std::string& sched_id, const std::string& config_flag, const AppContext& context) {
  std::ostream& out = context.out;
  // The schedule tool always passes -config; there is no environment fallback here.
  if (config_flag.empty()) {
    context.err << "No -config provided for onTime command, exiting\n";
    return 1;
  }
  auto config = config::Load(config_flag, context.env);
  if (!config) {
    out << "Error read config file " << config_flag << ": " << config.error().message();
    return 1;
  }
  auto logger = log::NewLogger(config->Log, config->UnitName, context.clock);
  if (!logger) {
    out << "Error creating logger: " << logger.error().message();
    return 1;
  }
  (*logger)->Info("Plovet started with onTime command", {log::Str("sched_id", sched_id)});
  // Only the check matters: the request carries the id as it was typed, not the parsed value.
  auto id = Uuid::Parse(sched_id);
  if (!id) {
    (*logger)->Error("Expected valid UUID as schedID", {log::Str("received_value", sched_id), log::Err(id.error())});
    return 1;
  }
  // Every connection goes to the agent core's socket, whatever host the URL names.
  ipc::LocalClientOptions options;
  options.socket_path = config->OrvaneSocket;
  su_orvane::Backend backend = su_orvane::NewBackend(std::make_shared<ipc::LocalClient>(options));
  auto client = su_orvane::NewSSOClient("sync-sched-client", backend, backend, *logger);
  if (!client) {
    (*logger)->Error("onTime failed because orvane is down", {log::Err(client.error())});
    return 1;
  }
  // Only the success of the call counts; the status it returns is dropped, and a failure stops the
  // command before the request is sent.
  if (auto status = (*client)->GetStatus(); !status) {
    (*logger)->Error("Failed to get status from orvane client", {log::Err(status.error())});
    return 1;
  }
  // The id is a valid UUID text here, so it needs no escaping in the query or the body.
  const std::string uri = config->BaseURL + "/sched?ID=" + sched_id;
  // With the base URL /api/plovet/v1 the target is /api/plovet/v1/sched?ID= followed by the id,
  // and the JSON body repeats the same id.
  gateways::Response response =
      (*client)->DoRequest("PUT", uri, "{\"id\":" + jsondoc::QuoteString(sched_id) + "}", HeaderMap{});
  if (response.error) {
    (*logger)->Error("OnTime: failed to call plovet sched", {log::Str("uri", uri), log::Err(response.error)});
    return 1;
  }
  // An answer with an error status does not set response.error, so it needs its own check: 404
  // fails here, while 204 and other statuses below 400 count as success.
  if (response.status >= 400) {
    (*logger)->Error("Error response from orvane while calling plovet sched",
                     {log::Str("uri", uri), log::Int("response code", response.status), log::Str("body", BoundedText(response.body))});
    return 1;
  }
  (*logger)->Sync();
  return 0;
}

}  // namespace plovet::app
