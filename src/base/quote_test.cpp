/*
 * Checks which characters Quote keeps, which it escapes and in what form.
 */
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

}  // namespace
}  // namespace plovet
