/*
 * Copies what Beast's basic_parser reports into plain strings, since the views it passes point
 * into the input buffer and do not outlive the callback. The request line restarts the head's byte
 * count and each field adds to it; trailer fields come through the same callback. Plain and
 * chunked bodies meet in Append, which drops, refuses or stores each piece. A callback that sets
 * `ec` ends the parse with that error.
 */
#include "net/request_parser.h"

#include <algorithm>
#include <cstdint>

namespace plovet::net {

RequestParser::RequestParser(const RequestLimits& limits)
    : max_header_bytes_(limits.max_header_bytes),
      max_field_bytes_(limits.max_field_bytes), max_body_bytes_(limits.max_body_bytes) {
  // Beast's header limit is 32 bits wide: a larger setting is held at UINT32_MAX, where a plain
  // cast of 2^32 would give 0.
  header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.max_header_bytes, UINT32_MAX)));
  body_limit(limits.max_body_bytes);
}

void RequestParser::on_request_impl(http::verb method, beast::string_view method_str, beast::string_view target,
                                    int version, beast::error_code& ec) {
  method_ = method;
  method_text_.assign(method_str.data(), method_str.size());
  target_.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
  head_bytes_ = method_text_.size() + target_.size();
  ec = {};
}

void RequestParser::on_response_impl(int, beast::string_view, int, beast::error_code& ec) {
  ec = http::error::bad_version;  // never called for a request parser
}

void RequestParser::on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                                  beast::error_code& ec) {
  // A size equal to the bound passes: by default a value of 65535 bytes is kept and one of 65536
  // fails.
  if (name_string.size() > max_field_bytes_ || value.size() > max_field_bytes_) {
    ec = http::error::header_limit;
    return;
  }
  // Beast bounds the head as it reads it, but not the trailer fields that follow a chunked body.
  head_bytes_ += name_string.size() + value.size();
  if (head_bytes_ > max_header_bytes_) {
    ec = http::error::header_limit;
    return;
  }
  if (name == http::field::expect && beast::iequals(value, "100-continue")) expects_continue_ = true;
  AddHeader(headers_, std::string_view(name_string.data(), name_string.size()), std::string(value.data(), value.size()));
  ec = {};
}

void RequestParser::on_header_impl(beast::error_code& ec) { ec = {}; }

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

void RequestParser::KeepBody(std::function<bool(size_t more)> allow) {
  allow_ = std::move(allow);
  // The base parser has already refused a declared length over the body limit.
  // Memory is taken here, once the body is to be kept, and not as the body begins.
  if (auto length = content_length(); length && *length <= max_body_bytes_) body_.reserve(static_cast<size_t>(*length));
}

bool RequestParser::Append(beast::string_view piece, beast::error_code& ec) {
  ec = {};
  // Reported as taken, so the parser goes on to the end of the message though nothing is stored.
  if (discard_body_) return true;
  // Asked before the piece is stored, so a refusal leaves body_ as it was. The flag tells this
  // body_limit from that of a body over its own bound.
  if (allow_ && !allow_(piece.size())) {
    over_allowance_ = true;
    ec = http::error::body_limit;
    return false;
  }
  body_.append(piece.data(), piece.size());
  return true;
}

size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
  return Append(body, ec) ? body.size() : 0;
}

void RequestParser::on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) { ec = {}; }

size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
  return Append(body, ec) ? body.size() : 0;
}

void RequestParser::on_finish_impl(beast::error_code& ec) { ec = {}; }

}  // namespace plovet::net
