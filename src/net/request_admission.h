#pragma once

#include "net/message.h"

namespace plovet::net {

// RequestAdmission decides, once a request's head has arrived and before any of its body is read,
// what becomes of the request: its body is read for the handler, read and dropped (a route that
// takes no body), or the request is answered at once and the connection closed (a sender that may
// not use the route). Called on the server's thread: it must answer quickly. The request it sees
// has everything but the body.
class RequestAdmission {
 public:
  struct Verdict {
    enum class Kind { kReadBody, kDiscardBody, kAnswer };
    Kind kind = Kind::kReadBody;
    Response answer;  // for kAnswer
  };
  virtual ~RequestAdmission() = default;
  virtual Verdict AtHead(const Request& head) const = 0;
};

}  // namespace plovet::net
