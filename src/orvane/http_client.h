#pragma once

#include <string>

#include "base/http_headers.h"
#include "base/result.h"

namespace plovet::ipc {

struct HttpRequest {
  std::string method;
  std::string url;  // absolute, e.g. "http://localhost/api/agent/v1/status"
  HeaderMap headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string status_line;  // e.g. "200 OK"
  HeaderMap headers;
  std::string body;
};

// HttpClient performs one HTTP exchange. A transport failure (connect, send, read, time limit,
// a reply that is not HTTP, a reply over the size bound) is an error; every HTTP status is a
// response. Implementations are safe for concurrent use.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
};

}  // namespace plovet::ipc
