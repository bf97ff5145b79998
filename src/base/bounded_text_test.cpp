/*
 * Runs BoundedText over a table of texts and limits, then over its default limit. The rows cover
 * both sides of the limit, cuts that fall inside and after a multi-byte character, and bytes that
 * are not UTF-8.
 */
#include "base/bounded_text.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(BoundedTextTest, KeepsShortTextsAndCutsLongOnesAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // In "a\xF0\x9F\x98\x80z" the cut starts at index 4 and takes the full three steps back to the
  // lead byte at index 1, leaving "a". With six 0x80 bytes, three steps still end on a
  // continuation byte, so the cut returns to 4.
  struct Case {
    std::string name;
    std::string text;
    size_t limit;
    std::string want;
  } cases[] = {
      {"empty", "", 4, ""},
      {"shorter than the limit", "abc", 4, "abc"},
      {"exactly the limit", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd...(truncated, 5 bytes)"},
      {"ascii", std::string(5000, 'x'), 2048, std::string(2048, 'x') + "...(truncated, 5000 bytes)"},
      {"cut inside a character", "ab" + euro + "cd", 4, "ab...(truncated, 7 bytes)"},
      {"cut after a character", "a" + euro + "cd", 4, "a" + euro + "...(truncated, 6 bytes)"},
      {"cut inside a four-byte character", "a\xF0\x9F\x98\x80z", 4, "a...(truncated, 6 bytes)"},
      {"invalid bytes are cut at the limit", "\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80...(truncated, 6 bytes)"},
      {"zero limit", "abc", 0, "...(truncated, 3 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BoundedText(c.text, c.limit), c.want) << c.name;
  }
  // The default limit is a few KiB.
  EXPECT_EQ(BoundedText(std::string(kQuotedTextLimit, 'y')), std::string(kQuotedTextLimit, 'y'));
  // 4u << 20 is 4194304, the size named in the suffix. Comparing sizes keeps the long texts out of
  // a failure message.
  EXPECT_EQ(BoundedText(std::string(4u << 20, 'y')).size(), kQuotedTextLimit + std::string("...(truncated, 4194304 bytes)").size());
}

}  // namespace
}  // namespace plovet
