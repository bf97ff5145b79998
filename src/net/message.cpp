/*
 * Builds complete answers from a status and a body; the body is moved in as given, without
 * checking that it is valid JSON.
 */
#include "net/message.h"

namespace plovet::net {

Response Response::Json(int status, std::string json_body) {
  Response r;
  r.status = status;
  SetHeader(r.headers, "Content-Type", "application/json");
  r.body = std::move(json_body);
  return r;
}

Response Response::Text(int status, std::string text) {
  Response r;
  r.status = status;
  SetHeader(r.headers, "Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

}  // namespace plovet::net
