#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/http_headers.h"
#include "net/peer_identity.h"
#include "net/url.h"

namespace plovet::net {

// One HTTP request as a handler sees it.
struct Request {
  std::string method;     // "GET", "PUT", ...
  std::string target;     // as sent: path and query, e.g. "/api/x?all=true"
  std::string path;       // the decoded path of the target
  std::string raw_query;  // the query of the target without '?', still encoded
  QueryValues query;      // the parsed query
  HeaderMap headers;      // canonical names
  std::string body;
  // Set when the body could not be read whole (over the size bound, broken framing); `body` then
  // holds nothing useful and the connection is closed after the answer.
  Error body_error;
  std::string peer;  // "ip:port" for TCP, the socket path (or "@") for a unix socket
  // Who sent it, as found when the connection was accepted.
  PeerIdentity identity;
};

// The answer to one request. The server adds Content-Length; it adds no Content-Type.
struct Response {
  int status = 200;
  HeaderMap headers;
  std::string body;
  // Close the connection after this answer.
  bool close = false;
  // Close the connection without answering at all (lets a stand-in imitate a dropped connection).
  bool drop = false;

  // An answer with Content-Type application/json and the given encoded body.
  static Response Json(int status, std::string json_body);
  // An answer with Content-Type text/plain.
  static Response Text(int status, std::string text);
};

// Handles one request. Called on a thread of the server's handler pool; it may block.
using Handler = std::function<Response(const Request&)>;

}  // namespace plovet::net
