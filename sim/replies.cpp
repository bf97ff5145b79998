/*
 * Builds the answers that the service fakes share, so that errors have one JSON shape, and reads
 * lists of texts from scenario sections.
 */
#include "sim/replies.h"

namespace plovet::sim {

net::Response JsonReply(int status, const Json& body) {
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw, for instance when an error message quotes a request path with stray bytes.
  return net::Response::Json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

net::Response ServiceError(int status, const std::string& domain, const std::string& code, const std::string& message) {
  return JsonReply(status, Json{{"domain", domain}, {"code", code}, {"debug", {{"msg", message}}}});
}

net::Response UnknownProxyRoute() {
  return JsonReply(404, Json{{"domain", "AGENT_CORE"}, {"code", "UNKNOWN_PROXY_ROUTE"}, {"debug", {{"msg", "no route for the path"}}}});
}

net::Response NoContent() {
  net::Response r;
  r.status = 204;
  return r;
}

Result<std::set<std::string>> TextSet(const Json& section, const std::string& where, const char* key) {
  std::set<std::string> out;
  // A section that is null or of another type counts as empty here, so a caller that wants an
  // object must check that itself.
  if (!section.is_object() || !section.contains(key)) return out;
  const Json& list = section[key];
  if (!list.is_array()) return Fail(Error("scenario: " + where + "." + key + " must be a list"));
  for (const auto& text : list) {
    if (!text.is_string()) return Fail(Error("scenario: " + where + "." + key + " must hold texts"));
    out.insert(text.get<std::string>());
  }
  return out;
}

}  // namespace plovet::sim
