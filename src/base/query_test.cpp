/*
 * Checks both escaping functions and the form encoding, including bytes outside ASCII, which are
 * escaped one at a time.
 */
#include "base/query.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(QueryTest, EscapesLikeAFormQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc-_.~XYZ09", "abc-_.~XYZ09"}, {"a,b", "a%2Cb"}, {"a b", "a+b"},
      {"policy.*", "policy.%2A"},       {"x/y?z=1&w", "x%2Fy%3Fz%3D1%26w"}, {"\xc2\xb5", "%C2%B5"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(QueryEscape(in), want) << in;
}

TEST(QueryTest, EncodesSortedByKey) {
  // The pairs are given out of key order, and the comma inside a value must come out escaped.
  EXPECT_EQ(EncodeQuery({{"policyTypes", "a,b"}, {"agentId", "X"}, {"includeTemporary", "true"}}),
            "agentId=X&includeTemporary=true&policyTypes=a%2Cb");
  EXPECT_EQ(EncodeQuery({}), "");
}

}  // namespace
}  // namespace plovet

namespace plovet {
namespace {

TEST(QueryTest, PathSegmentEscapeKeepsPathCharactersAndConfinesTheElement) {
  EXPECT_EQ(PathSegmentEscape("C1@P7"), "C1@P7");
  EXPECT_EQ(PathSegmentEscape("a:b;c=d,e+f!$&'()*~._-"), "a:b;c=d,e+f!$&'()*~._-");
  // The dots stay, but both slashes are escaped, so the text remains one element. The percent sign
  // is escaped too, turning "%2F" into "%252F" so that decoding once gives back the original text.
  EXPECT_EQ(PathSegmentEscape("../x y/%2F?#"), "..%2Fx%20y%2F%252F%3F%23");
  EXPECT_EQ(PathSegmentEscape("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace plovet
