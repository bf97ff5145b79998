/*
 * Checks SplitCommandLine on lines with their expected arguments and on lines it must refuse.
 */
#include "sim/kalvet/command_line.h"

#include <gtest/gtest.h>

namespace plovet::kalvetsim {
namespace {

TEST(SplitCommandLineTest, SplitsWithoutAShell) {
  using Args = std::vector<std::string>;
  // Adjacent quoted and bare pieces join into one argument, and shell operators stay plain text.
  const std::pair<const char*, Args> ok[] = {
      {"/usr/bin/plovet onTime -schedID ABC -config /etc/p.yaml",
       {"/usr/bin/plovet", "onTime", "-schedID", "ABC", "-config", "/etc/p.yaml"}},
      {"  a\t b  ", {"a", "b"}},
      {"'a b' \"c \\\"d\\\\\" e\\ f", {"a b", "c \"d\\", "e f"}},
      {"x'y'\"z\"", {"xyz"}},
      {"echo $(rm -rf /) ; ls | cat", {"echo", "$(rm", "-rf", "/)", ";", "ls", "|", "cat"}},
      {"''", {""}},
  };
  for (const auto& [line, want] : ok) {
    auto got = SplitCommandLine(line);
    ASSERT_TRUE(got) << line << ": " << got.error().message();
    EXPECT_EQ(*got, want) << line;
  }
  // Two lines without arguments, then two open quotes and a trailing backslash.
  for (const char* bad : {"", "   ", "a 'b", "a \"b", "a\\"}) {
    EXPECT_FALSE(SplitCommandLine(bad)) << bad;
  }
}

}  // namespace
}  // namespace plovet::kalvetsim
