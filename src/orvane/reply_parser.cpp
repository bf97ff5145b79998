#include "orvane/reply_parser.h"

#include <algorithm>
#include <string>

namespace plovet::ipc {

namespace http = boost::beast::http;

ReplyParser::ReplyParser(size_t max_body_bytes, size_t max_head_bytes, bool bodiless) : max_body_bytes_(max_body_bytes) {
  header_limit(static_cast<std::uint32_t>(std::min<size_t>(max_head_bytes, UINT32_MAX)));
  body_limit(static_cast<std::uint64_t>(max_body_bytes));
  // Never eager: in eager mode Beast 1.74 carries on into the body after refusing a declared length
  // over the bound, and the refusal is lost. The caller feeds the parser again after each element.
  if (bodiless) skip(true);
}

bool ReplyParser::interim() const { return response_.status >= 100 && response_.status < 200 && response_.status != 101; }

void ReplyParser::on_request_impl(http::verb, string_view, string_view, int, error_code& ec) {
  ec = http::error::bad_version;  // never called for a reply parser
}

void ReplyParser::on_response_impl(int code, string_view reason, int, error_code& ec) {
  response_.status = code;
  response_.status_line = std::to_string(code);
  if (!reason.empty()) response_.status_line.append(" ").append(reason.data(), reason.size());
  ec = {};
}

void ReplyParser::on_field_impl(http::field, string_view name, string_view value, error_code& ec) {
  if (!head_done_) AddHeader(response_.headers, std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
  ec = {};
}

void ReplyParser::on_header_impl(error_code& ec) {
  head_done_ = true;
  ec = {};
}

void ReplyParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) {
  // The base parser has already refused a declared length over the bound.
  if (content_length && *content_length <= max_body_bytes_) response_.body.reserve(static_cast<size_t>(*content_length));
  ec = {};
}

size_t ReplyParser::on_body_impl(string_view body, error_code& ec) {
  response_.body.append(body.data(), body.size());
  ec = {};
  return body.size();
}

void ReplyParser::on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) { ec = {}; }

size_t ReplyParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  response_.body.append(body.data(), body.size());
  ec = {};
  return body.size();
}

void ReplyParser::on_finish_impl(error_code& ec) { ec = {}; }

}  // namespace plovet::ipc
