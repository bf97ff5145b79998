#pragma once

// <utility> before Boost: Boost 1.74 uses std::exchange without including it, which g++ 12 in
// C++23 mode rejects.
#include <utility>

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>

#include "orvane/http_client.h"

namespace plovet::ipc {

// ReplyParser reads one HTTP/1 reply (status line, header fields, body framed by Content-Length,
// chunked coding or the end of the connection) with Beast's grammar into an HttpResponse. A body
// longer than the bound, declared or received, fails with http::error::body_limit before it is
// kept; the head is bounded by the parser's header limit. Trailer fields of a chunked body are
// read and dropped. One instance per reply (an interim 1xx reply takes one of its own), used from
// one thread.
class ReplyParser : public boost::beast::http::basic_parser<false> {
 public:
  // `bodiless` for the reply to a HEAD request, which never has a body whatever its head says.
  ReplyParser(size_t max_body_bytes, size_t max_head_bytes, bool bodiless);

  // 1xx other than 101: a reply the final one still follows.
  bool interim() const;
  HttpResponse& response() { return response_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code& ec) override;
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) override;
  size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  size_t max_body_bytes_;
  bool head_done_ = false;
  HttpResponse response_;
};

}  // namespace plovet::ipc
