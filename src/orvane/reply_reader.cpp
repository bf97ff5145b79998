#include "orvane/reply_reader.h"

// <utility> before Boost: Boost 1.74 uses std::exchange without including it, which g++ 12 in
// C++23 mode rejects.
#include <utility>

#include <boost/beast/http/basic_parser.hpp>
#include <algorithm>
#include <cstdint>

namespace plovet::ipc {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

// One reply's head and body into an HttpResponse, through Beast's callbacks.
class ReplyReader::Parser final : public http::basic_parser<false> {
 public:
  Parser(size_t max_body_bytes, size_t max_head_bytes, bool bodiless) : max_body_bytes_(max_body_bytes) {
    header_limit(static_cast<std::uint32_t>(std::min<size_t>(max_head_bytes, UINT32_MAX)));
    body_limit(static_cast<std::uint64_t>(max_body_bytes));
    // Never eager: in eager mode Beast 1.74 carries on into the body after refusing a declared
    // length over the bound, and the refusal is lost. Parse() feeds it again after each element.
    eager(false);
    if (bodiless) skip(true);
  }

  // 1xx other than 101: a reply the final one still follows.
  bool interim() const { return response.status >= 100 && response.status < 200 && response.status != 101; }

  HttpResponse response;

 private:
  void on_request_impl(http::verb, string_view, string_view, int, error_code& ec) override {
    ec = http::error::bad_version;  // never called for a reply parser
  }

  void on_response_impl(int code, string_view reason, int, error_code& ec) override {
    // Beast reads any three digits; a status below 100 ("099") is no HTTP status.
    if (code < 100) {
      ec = http::error::bad_status;
      return;
    }
    response.status = code;
    response.status_line = std::to_string(code);
    if (!reason.empty()) response.status_line.append(" ").append(reason.data(), reason.size());
    ec = {};
  }

  void on_field_impl(http::field, string_view name, string_view value, error_code& ec) override {
    if (!head_done_) AddHeader(response.headers, std::string_view(name.data(), name.size()), std::string(value.data(), value.size()));
    ec = {};
  }

  void on_header_impl(error_code& ec) override {
    head_done_ = true;
    // A chunked body is bounded here, chunk by chunk, not by the base parser: Beast 1.74 takes a
    // chunk's size off its remaining limit before it has read the chunk line's extensions, and
    // again each time it rereads a line it could not finish, so the same reply could pass whole
    // and be refused when it arrives in pieces.
    if (chunked()) body_limit(boost::none);
    ec = {};
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) override {
    // The base parser has already refused a declared length over the bound.
    if (content_length && *content_length <= max_body_bytes_) declared_ = static_cast<size_t>(*content_length);
    ec = {};
  }

  // The body's room grows with what arrived (doubling, never past the declared length), not with
  // what the head promised: a head alone holds no memory for a body that may never come.
  size_t on_body_impl(string_view body, error_code& ec) override {
    std::string& kept = response.body;
    const size_t needed = kept.size() + body.size();
    if (declared_ != 0 && needed > kept.capacity()) {
      // Into a new string: reserve on the kept one would round up to twice its room, past the length.
      std::string grown;
      grown.reserve(std::min(declared_, std::max(needed, 2 * kept.capacity())));
      grown.append(kept);
      kept.swap(grown);
    }
    kept.append(body.data(), body.size());
    ec = {};
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override {
    ec = size > max_body_bytes_ - response.body.size() ? error_code(http::error::body_limit) : error_code();
  }

  size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    response.body.append(body.data(), body.size());
    ec = {};
    return body.size();
  }

  void on_finish_impl(error_code& ec) override { ec = {}; }

  size_t max_body_bytes_;
  size_t declared_ = 0;  // the declared length of the body, 0 when none
  bool head_done_ = false;
};

ReplyReader::ReplyReader(size_t max_body_bytes, size_t max_head_bytes, bool bodiless)
    : max_body_bytes_(max_body_bytes),
      max_head_bytes_(max_head_bytes),
      bodiless_(bodiless),
      parser_(std::make_unique<Parser>(max_body_bytes, max_head_bytes, bodiless)) {}

ReplyReader::~ReplyReader() = default;

HttpResponse& ReplyReader::response() { return parser_->response; }

ReplyReader::State ReplyReader::Take(std::string_view received) {
  if (received.empty()) {
    // Only a reply without a length ends with the connection; Beast takes a close before any byte
    // of a reply for the end of an empty one, so that case is refused here.
    if (!parser_->got_some()) return State::kMalformed;
    error_code ec;
    parser_->put_eof(ec);
    if (ec || !parser_->is_done() || parser_->interim()) return State::kMalformed;
    reusable_ = false;
    return State::kDone;
  }
  taken_ += received.size();
  // The input is the bytes kept from last time followed by these, or these alone.
  const bool buffered = !pending_.empty();
  if (buffered) pending_.append(received);
  std::string_view input = buffered ? std::string_view(pending_) : received;
  State state = Parse(input);
  if (state == State::kDone) reusable_ = parser_->keep_alive() && input.empty();
  if (state != State::kMore) return state;
  // Keep what the parser has not consumed (a part of a head or of a chunk line) for next time;
  // what is left is always the end of the input.
  if (buffered) {
    pending_.erase(0, pending_.size() - input.size());
  } else {
    pending_.assign(input);
  }
  return pending_.size() > max_head_bytes_ ? State::kMalformed : State::kMore;
}

ReplyReader::State ReplyReader::Parse(std::string_view& input) {
  while (!input.empty()) {
    error_code ec;
    size_t used = parser_->put(boost::asio::const_buffer(input.data(), input.size()), ec);
    input.remove_prefix(used);
    if (ec == http::error::body_limit) return State::kTooLarge;
    if (ec == http::error::need_more) return State::kMore;
    if (ec) return State::kMalformed;
    if (parser_->is_done()) {
      if (!parser_->interim()) return State::kDone;
      parser_ = std::make_unique<Parser>(max_body_bytes_, max_head_bytes_, bodiless_);
      continue;
    }
    if (used == 0) return State::kMore;
  }
  return State::kMore;
}

}  // namespace plovet::ipc
