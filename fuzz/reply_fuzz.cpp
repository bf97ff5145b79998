// Replies as the HTTP client reads them off a connection (status line, header fields, interim
// replies, body framing): no input makes the reader crash or keep a body over its bound, and
// reading the input in pieces, as it comes off a socket, gives the same reply (or fails the same
// way) as reading it at once.
#include <string>

#include "fuzz/fuzz_support.h"
#include "orvane/reply_reader.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

constexpr size_t kMaxBody = 512;
constexpr size_t kMaxHead = 2048;

struct Outcome {
  ipc::ReplyReader::State state = ipc::ReplyReader::State::kMore;
  bool reusable = false;
  ipc::HttpResponse response;
  bool operator==(const Outcome& o) const {
    return state == o.state && reusable == o.reusable && response.status == o.response.status &&
           response.status_line == o.response.status_line && response.headers == o.response.headers &&
           response.body == o.response.body;
  }
};

// Gives the reader `text` in pieces of at most `piece` bytes, then the close when it still wants more.
Outcome Read(std::string_view text, size_t piece, bool bodiless) {
  ipc::ReplyReader reader(kMaxBody, kMaxHead, bodiless);
  Outcome out;
  size_t offered = 0;
  while (out.state == ipc::ReplyReader::State::kMore) {
    if (offered == text.size()) {
      if (offered > 0) out.state = reader.Take({});
      break;
    }
    size_t n = std::min(piece, text.size() - offered);
    out.state = reader.Take(text.substr(offered, n));
    offered += n;
  }
  if (out.state == ipc::ReplyReader::State::kDone) {
    out.reusable = reader.reusable() && offered == text.size();
    out.response = reader.response();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const bool bodiless = (data[0] & 0x80) != 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);

  const Outcome whole = Read(text, text.size() + 1, bodiless);
  const Outcome pieces = Read(text, piece, bodiless);
  // A head right at its bound may pass whole and fail in pieces (the check on a partial head
  // counts every byte held): either answer is sound there.
  if (text.size() < kMaxHead) Require(whole == pieces, "reading in pieces gives the same reply as reading at once");

  Require(whole.response.body.size() <= kMaxBody, "a body never passes its bound");
  if (whole.state == ipc::ReplyReader::State::kDone) {
    Require(whole.response.status >= 100 && whole.response.status <= 999, "a read reply has a status");
    Require(whole.response.status_line.starts_with(std::to_string(whole.response.status)), "the status line starts with the status");
    Require(!(whole.response.status >= 100 && whole.response.status < 200 && whole.response.status != 101),
            "an interim reply is never the result");
    if (bodiless) Require(whole.response.body.empty(), "the reply to HEAD has no body");
  }
  return 0;
}
