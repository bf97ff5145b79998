#include "orvane/reply_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace plovet::ipc {
namespace {

using State = ReplyReader::State;

struct Outcome {
  State state;
  std::string body;
};

// Gives the reader `text` in pieces of `piece` bytes, then the close if it still wants more.
Outcome Read(std::string_view text, size_t piece, size_t max_body) {
  ReplyReader reader(max_body, 256, false);
  State state = State::kMore;
  size_t offered = 0;
  while (state == State::kMore && offered < text.size()) {
    size_t n = std::min(piece, text.size() - offered);
    state = reader.Take(text.substr(offered, n));
    offered += n;
  }
  if (state == State::kMore) state = reader.Take({});
  return {state, state == State::kDone ? reader.response().body : ""};
}

// The chunked body's bound and its chunk lines: the outcome is the same whole and in every size of
// piece, which the base parser alone does not give when a chunk line's extension runs on.
TEST(ReplyReaderTest, ChunkedBodyOutcomeDoesNotDependOnHowBytesArrive) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string chunks;
    State state;
    const char* body;
  };
  const Case cases[] = {
      {"two chunks up to the bound", "4\r\nabcd\r\n4\r\nefgh\r\n0\r\n\r\n", State::kDone, "abcdefgh"},
      {"the chunk past the bound", "4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n", State::kTooLarge, ""},
      {"extensions, quoted and bare", "3;a=\"x;y\";b=2\r\nabc\r\n0;c\r\n\r\n", State::kDone, "abc"},
      {"a quoted extension left open", "5;x=\"1.1\r\nabcde\r\n0\r\n\r\n", State::kMalformed, ""},
      {"a quoted extension closed on a later line", "5;x=\"1\r\nab\"\r\n0\r\n\r\n", State::kMalformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = head + c.chunks;
    for (size_t piece : {text.size(), size_t{1}, size_t{3}, size_t{7}}) {
      SCOPED_TRACE(piece);
      Outcome out = Read(text, piece, 8);
      EXPECT_EQ(out.state, c.state);
      EXPECT_EQ(out.body, c.body);
    }
  }
}

// Room for a declared body is taken as its bytes arrive: a head that announces a large body holds
// little until the body comes, and the whole body, once read, holds no more than its length.
TEST(ReplyReaderTest, BodyRoomGrowsWithWhatArrived) {
  constexpr size_t kDeclared = 48u << 20;
  ReplyReader reader(64u << 20, 256, false);
  ASSERT_EQ(reader.Take("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n0123456789"), State::kMore);
  EXPECT_LT(reader.response().body.capacity(), size_t{1} << 20);

  const std::string piece(64u << 10, 'b');
  State state = State::kMore;
  for (size_t sent = 10; state == State::kMore; sent += piece.size()) {
    state = reader.Take(std::string_view(piece).substr(0, std::min(piece.size(), kDeclared - sent)));
  }
  ASSERT_EQ(state, State::kDone);
  EXPECT_EQ(reader.response().body.size(), kDeclared);
  EXPECT_EQ(reader.response().body.compare(0, 10, "0123456789"), 0);
  EXPECT_LE(reader.response().body.capacity(), kDeclared + 64);
}

}  // namespace
}  // namespace plovet::ipc
