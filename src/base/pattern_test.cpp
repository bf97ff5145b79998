/*
 * Runs MatchPattern over two tables, one of well-formed patterns with the expected answer and one
 * of malformed patterns that must give an error. The second table matters most where the name has
 * already failed to match, since the rest of the pattern must still be checked.
 */
#include "base/pattern.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(MatchPatternTest, MatchesLikeAShell) {
  // For "*x" against "xxx" the first x matches but leaves "xx" over, and as the last chunk must
  // use up the name, the star moves on until the final x. In "axbxcxdxe/xxx/f" the last star would
  // have to cross a slash, so there is no match.
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"*", "abc", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"*c", "abc", true},
      {"a*", "a", true},
      {"a*", "ab/c", false},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false},
      {"a*b?c*x", "abxbbxdbxebxczzx", true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false},
      {"ab[c]", "abc", true},
      {"ab[b-d]", "abc", true},
      {"ab[e-g]", "abc", false},
      {"ab[^c]", "abc", false},
      {"ab[^b-d]", "abc", false},
      {"ab[^e-g]", "abc", true},
      {"a\\*b", "a*b", true},
      {"a\\*b", "ab", false},
      {"a?b", "a\u00e9b", true},
      {"a?b", "a/b", false},
      {"a[^a]b", "a\u00e9b", true},
      {"[\\]a]", "]", true},
      {"[\\-]", "-", true},
      {"[x\\-]", "z", false},
      {"policy.*", "policy.backup", true},
      {"policy.*", "policy.a/b", false},
      {"policy.backup", "policy.backup", true},
      {"policy.backup", "policy.backupX", false},
      {"*x", "xxx", true},
  };
  for (const auto& c : cases) {
    auto got = MatchPattern(c.pattern, c.name);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(got.has_value()) << c.pattern << " " << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.pattern << " vs " << c.name;
  }
}

TEST(MatchPatternTest, MalformedPatternsAreErrorsEvenAfterAMismatch) {
  // In "[]a]" the first bracket does not close the class, because a class needs at least one
  // character or range before its end. In "[x-]" the range lacks its upper end.
  struct Case {
    const char* pattern;
    const char* name;
  } cases[] = {
      {"[", "a"},
      {"[^", "a"},
      {"[^bc", "a"},
      {"a[", "a"},
      {"a[", "ab"},
      {"a[", "x"},  // mismatch at 'a' already, the rest is still checked
      {"[]a]", "]"},
      {"[-]", "-"},
      {"[x-]", "x"},
      {"[-x]", "x"},
      {"\\", "a"},
      {"[a-b-c]", "a"},  // a second '-' after a range starts a character, which may not be '-'
      {"[a-", "a"},
      {"*x[", "yyy"},  // the star fails to find x, then the trailing class is checked
      {"a*[", "b"},
      {"policy.[abc", "arbitrary string"},
  };
  for (const auto& c : cases) {
    auto got = MatchPattern(c.pattern, c.name);
    ASSERT_FALSE(got.has_value()) << c.pattern << " vs " << c.name;
    // Has compares against the one shared ErrBadPattern object, which lets callers recognise this
    // error without reading its text.
    EXPECT_TRUE(got.error().Has(ErrBadPattern()));
    EXPECT_EQ(got.error().message(), "syntax error in pattern");
  }
}

}  // namespace
}  // namespace plovet
