#include "ctl/terminal_text.h"

#include <gtest/gtest.h>

namespace plovet::ctl {
namespace {

TEST(TerminalTextTest, ControlsDirectionMarksAndBrokenBytesBecomeHarmless) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"port 99999 is out of range", "port 99999 is out of range"},
           {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\xa5"},
           {"a\nb\r\tc", "a b  c"},
           {"\x1b[2J\x1b]0;title\x07", " [2J ]0;title "},
           {"del\x7f", "del "},
           {"c1\xc2\x9b" "31m\xc2\x80\xc2\x9f|\xc2\xa0", "c1 31m  |\xc2\xa0"},  // U+00A0 is printable
           {"rtl\xe2\x80\xae" "x\xe2\x81\xa6y\xe2\x80\x8fz", "rtl x y z"},
           {"lone\x9b" "byte\xff\xc3", "lone?byte??"},
           {"over\xc0\xaflong", "over??long"},
           {std::string("nul\0x", 5), "nul x"},
           {"", ""},
       }) {
    EXPECT_EQ(TerminalText(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace plovet::ctl
