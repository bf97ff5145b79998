#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/http_headers.h"
#include "net/asio.h"

namespace plovet::net {

// What one request may hold.
struct RequestLimits {
  // The whole head: request line and header fields.
  size_t max_header_bytes = 1u << 20;
  // One header name or one header value.
  size_t max_field_bytes = 64u * 1024 - 1;
  size_t max_body_bytes = 10u << 20;
};

// RequestParser reads one HTTP/1 request with Beast's grammar into plain strings, within its
// limits: a head or a header field over its bound fails with http::error::header_limit, a body
// over its bound with http::error::body_limit; the fields kept (trailers of a chunked body
// included) never hold more than the head's bound; no input makes it throw. One instance per request,
// used from one thread.
class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(const RequestLimits& limits);

  http::verb method() const { return method_; }
  const std::string& method_text() const { return method_text_; }
  const std::string& target() const { return target_; }
  unsigned version() const { return version_; }
  // Canonical names, values in the order received.
  const HeaderMap& headers() const { return headers_; }
  // The body read so far; whole once is_done().
  std::string& body() { return body_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }
  // content_length() (of the base parser) is the length the head declared, none for a chunked body.

  // What becomes of the body once the head is read; until one of these is called it is kept whole.
  // Kept: memory for a declared length is taken at once; `allow` is asked before each further piece
  // of a body of no declared length, and a refusal fails the read with http::error::body_limit and
  // `over_allowance()` set.
  void KeepBody(std::function<bool(size_t more)> allow);
  // Read and dropped: the body holds nothing.
  void DiscardBody() { discard_body_ = true; }
  bool over_allowance() const { return over_allowance_; }

 private:
  void on_request_impl(http::verb method, beast::string_view method_str, beast::string_view target, int version,
                       beast::error_code& ec) override;
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override;
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override;
  void on_header_impl(beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, beast::error_code& ec) override;
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, beast::string_view extensions, beast::error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, beast::string_view body, beast::error_code& ec) override;
  void on_finish_impl(beast::error_code& ec) override;
  // Keeps or drops one piece of the body; false when the allowance refused it.
  bool Append(beast::string_view piece, beast::error_code& ec);

  size_t max_header_bytes_;
  size_t max_field_bytes_;
  size_t max_body_bytes_;
  // What the request line and the fields kept so far hold, trailer fields of a chunked body included.
  size_t head_bytes_ = 0;
  http::verb method_ = http::verb::unknown;
  std::string method_text_;
  std::string target_;
  unsigned version_ = 11;
  HeaderMap headers_;
  std::string body_;
  bool expects_continue_ = false;
  std::function<bool(size_t)> allow_;
  bool discard_body_ = false;
  bool over_allowance_ = false;
};

}  // namespace plovet::net
