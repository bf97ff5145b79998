#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/http_client.h"

namespace plovet::ipc {

// ReplyReader reads one HTTP/1 reply from the bytes of a connection as they arrive, with Beast's
// grammar: the status line, the header fields, and a body framed by Content-Length, by the chunked
// coding or by the end of the connection. Interim 1xx replies (other than 101) are read and
// dropped, so the result is the final reply with its own header fields; trailer fields of a chunked
// body are dropped too. A body longer than the bound, declared or received, is refused before it
// is kept; a head (or a chunk line, or a trailer) longer than the head bound is malformed. What it
// holds beyond the kept body is at most the head bound plus the last bytes it was given. One
// instance per exchange, used from one thread.
class ReplyReader {
 public:
  enum class State {
    kMore,       // the reply is not complete: give it more
    kDone,       // response() is the whole reply
    kTooLarge,   // the body is over the bound
    kMalformed,  // not an HTTP reply, or the peer closed in the middle of one
  };

  // `bodiless` for the reply to a HEAD request, which never has a body whatever its head says.
  ReplyReader(size_t max_body_bytes, size_t max_head_bytes, bool bodiless);
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Parses the next bytes received; empty means the peer closed its end. Called again only while
  // it answers kMore.
  State Take(std::string_view received);

  // Bytes taken so far.
  size_t taken() const { return taken_; }
  // The reply; whole once Take answered kDone.
  HttpResponse& response();
  // The connection may carry another exchange: the reply said so, its end did not depend on the
  // close, and nothing came after it.
  bool reusable() const { return reusable_; }

 private:
  class Parser;

  State Parse(std::string_view& input);

  size_t max_body_bytes_;
  size_t max_head_bytes_;
  bool bodiless_;
  std::unique_ptr<Parser> parser_;
  std::string pending_;  // received bytes the parser has not consumed yet
  size_t taken_ = 0;
  bool reusable_ = false;
};

}  // namespace plovet::ipc
