#include "base/quote.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(QuoteTest, EscapesLikeGoQuoting) {
  EXPECT_EQ(Quote("/etc/plovet.yaml"), "\"/etc/plovet.yaml\"");
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("tab\there\nnl"), "\"tab\\there\\nnl\"");
  // The explicit length of 5 carries the zero byte into the string; a plain literal would end at
  // it.
  EXPECT_EQ(Quote(std::string("nul\0x", 5)), "\"nul\\x00x\"");
  EXPECT_EQ(Quote("\x7f"), "\"\\x7f\"");
  EXPECT_EQ(Quote("caf\u00e9"), "\"caf\u00e9\"");
  EXPECT_EQ(Quote("bad\xff"), "\"bad\\xff\"");
  EXPECT_EQ(Quote("\u0085"), "\"\\u0085\"");
}

TEST(EscapeControlsTest, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"plain \"quoted\" a\\b caf\u00e9", "plain \"quoted\" a\\b caf\u00e9"},
      {"\x1b]0;title\a\x1b[2J", "\\x1b]0;title\\a\\x1b[2J"},
      {"over\rwrite\tx\n", "over\\rwrite\\tx\\n"},
      {"\u009b31m", "\\u009b31m"},  // a C1 control sequence introducer
      {"bad\xff", "bad\\xff"},
      {"rtl\u202ex\u2066y\u200fz", "rtl\\u202ex\\u2066y\\u200fz"},  // direction marks
      {"over\xc0\xaflong", "over\\xc0\\xaflong"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"nbsp\u00a0", "nbsp\u00a0"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.escaped) << Quote(c.text);
}

}  // namespace
}  // namespace plovet
