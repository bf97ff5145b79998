#include "sim/replies.h"

namespace plovet::sim {

net::Response JsonReply(int status, const Json& body) {
  return net::Response::Json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

net::Response ServiceError(int status, const std::string& domain, const std::string& code, const std::string& message) {
  return JsonReply(status, Json{{"domain", domain}, {"code", code}, {"debug", {{"msg", message}}}});
}

net::Response UnknownProxyRoute() {
  return JsonReply(404, Json{{"domain", "AGENT_CORE"}, {"code", "UNKNOWN_PROXY_ROUTE"}, {"debug", {{"msg", "no route for the path"}}}});
}

}  // namespace plovet::sim
