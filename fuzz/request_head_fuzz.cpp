// Requests as the local API server reads them (request line, header fields, body framing): no
// input makes the parser throw or hold more than its limits, and reading the input in pieces, as
// it comes off a socket, gives the same request (or fails too) as reading it at once.
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/request_parser.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

const net::RequestLimits kLimits{.max_header_bytes = 2048, .max_field_bytes = 256, .max_body_bytes = 512};

struct Outcome {
  bool header_done = false;
  bool done = false;
  std::string error;
  std::string method, target;
  unsigned version = 0;
  HeaderMap headers;
  std::string body;
  bool operator==(const Outcome&) const = default;
};

// Feeds `text` in pieces of at most `piece` bytes, keeping what the parser left unconsumed as a
// read loop does.
Outcome Parse(std::string_view text, size_t piece) {
  net::RequestParser parser(kLimits);
  parser.eager(true);
  Outcome out;
  std::string pending;
  size_t offered = 0;
  for (;;) {
    if (parser.is_done()) break;
    if (offered < text.size()) {
      size_t n = std::min(piece, text.size() - offered);
      pending.append(text.substr(offered, n));
      offered += n;
    }
    boost::system::error_code ec;
    size_t used = parser.put(net::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec == net::http::error::need_more) {
      if (offered < text.size()) continue;
      // As the read loop does: the end of input before any byte is the end of the stream.
      if (!parser.got_some()) {
        out.error = "end of stream";
        break;
      }
      parser.put_eof(ec);
      if (ec) out.error = ec.message();
      break;
    }
    if (ec) {
      out.error = ec.message();
      break;
    }
    if (used == 0 && offered >= text.size()) break;
  }
  out.header_done = parser.is_header_done();
  out.done = parser.is_done();
  if (out.header_done) {
    out.method = parser.method_text();
    out.target = parser.target();
    out.version = parser.version();
    out.headers = parser.headers();
  }
  out.body = parser.body();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);

  const Outcome whole = Parse(text, text.size() + 1);
  const Outcome pieces = Parse(text, piece);
  // Which fault an unfinished, broken head is reported with may depend on where the input was cut;
  // so may the fate of a head right at its bound (the check on a partial head counts every byte
  // held, the end of the head included): either answer is sound there.
  const std::string at_bound = make_error_code(net::http::error::header_limit).message();
  if (whole.error != at_bound && pieces.error != at_bound) {
    Require(whole.error.empty() == pieces.error.empty(), "reading in pieces fails where reading at once does");
    if (whole.error.empty()) Require(whole == pieces, "reading in pieces gives the same request as reading at once");
  }

  Require(whole.body.size() <= kLimits.max_body_bytes, "a body never passes its limit");
  if (whole.header_done) {
    Require(!whole.method.empty() && !whole.target.empty(), "a read head has a method and a target");
    Require(whole.version == 10 || whole.version == 11, "a read head is HTTP/1.0 or HTTP/1.1");
    size_t head_bytes = whole.method.size() + whole.target.size();
    for (const auto& [name, values] : whole.headers) {
      Require(name.size() <= kLimits.max_field_bytes, "a header name never passes its limit");
      for (const auto& value : values) {
        Require(value.size() <= kLimits.max_field_bytes, "a header value never passes its limit");
        head_bytes += name.size() + value.size();
      }
    }
    Require(head_bytes <= kLimits.max_header_bytes, "a head never passes its limit");
  }
  return 0;
}
