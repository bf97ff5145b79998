/*
 * Turns a failure into one log entry and a JSON answer, quoting the error's text so that the body
 * stays valid JSON.
 */
#include "server/error_response.h"

#include "model/json_doc.h"

namespace plovet::server {

net::Response errorResponse(const Error& err, int status, const log::Logger& logger) {
  logger.Error("Response error", {log::Err(err), log::Int("code", status)});
  return net::Response::Json(status, "{\"error\":" + jsondoc::QuoteString(err.message()) + "}");
}

}  // namespace plovet::server
