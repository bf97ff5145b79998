/*
 * Checks the path functions on tables and single cases, mainly where slashes, ".." and empty input
 * meet.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(CleanPathTest, ResolvesLikePosixPaths) {
  // In the last case "a/b" shrinks to "a" and then to nothing, the third ".." is kept, and "c" is
  // added and removed again, leaving "..".
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"abc", "abc"},        {"abc/", "abc"},   {"/", "/"},
      {"//abc//def", "/abc/def"},                {"./abc", "abc"},  {"abc/./def", "abc/def"},
      {"abc/../def", "def"},                     {"abc/..", "."},   {"..", ".."},
      {"../../abc", "../../abc"},                {"/../abc", "/abc"}, {"abc/../../def", "../def"},
      {"/abc/def/../../..", "/"},                {"a/b/../../../c/..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(JoinPathTest, JoinsNonEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({"/var/log/u", "alpha.log"}), "/var/log/u/alpha.log");
  EXPECT_EQ(JoinPath({"/var/log/u/", "alpha.log"}), "/var/log/u/alpha.log");
  EXPECT_EQ(JoinPath({"", "alpha.log"}), "alpha.log");
  // Cleaning runs over the joined text, so a ".." in one element can cancel a name before the next
  // element is added.
  EXPECT_EQ(JoinPath({"cfg/..", "plovet.yaml"}), "plovet.yaml");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a", "", "b"}), "a/b");
}

}  // namespace
}  // namespace plovet

namespace plovet {
namespace {

TEST(URLPathTest, KeepsOnlyThePath) {
  // The trailing slash survives because URLPath does not call CleanPath.
  EXPECT_EQ(URLPath("http://localhost:8/api/x/?a=1#f"), "/api/x/");
  // A URL with a host but no slash after it has an empty path, not "/".
  EXPECT_EQ(URLPath("http://localhost"), "");
  EXPECT_EQ(URLPath("/api/y?z"), "/api/y");
}

}  // namespace
}  // namespace plovet
