/*
 * Checks merging and lookup of headers carried in a context, including the sharing between a
 * context and those derived from it, and how values of other types or under other keys are kept
 * apart.
 */
#include "gateways/request_context.h"

#include <gtest/gtest.h>

namespace plovet::gateways {
namespace {

TEST(RequestContextTest, SetContextHTTPHeadersMergesByReplacingEachNamesValues) {
  RequestContext empty;
  EXPECT_TRUE(HTTPHeadersFromContext(empty).empty());

  // "Accept" appears in the first call but not in the second, so it shows that names left out of a
  // merge keep their values.
  RequestContext first = SetContextHTTPHeaders(empty, {{"X-Proxy-Forceroute", {"external"}}, {"Accept", {"a", "b"}}});
  RequestContext second = SetContextHTTPHeaders(first, {{"X-Proxy-Forceroute", {"local"}}});

  HeaderMap want{{"X-Proxy-Forceroute", {"local"}}, {"Accept", {"a", "b"}}};
  EXPECT_EQ(HTTPHeadersFromContext(second), want);
  // The set found in the parent context was updated in place.
  EXPECT_EQ(HTTPHeadersFromContext(first), want);
  // This context had no set to update, so the merge made a new one that it does not see.
  EXPECT_TRUE(HTTPHeadersFromContext(empty).empty());
}

TEST(RequestContextTest, AValueOfAnotherTypeUnderTheKeyIsNotAHeaderSet) {
  RequestContext odd = RequestContext().WithValue(HttpHeadersContextKey, std::string("not headers"));
  EXPECT_TRUE(HTTPHeadersFromContext(odd).empty());
  // The foreign value is treated as no set at all: the merge starts afresh and the new node hides
  // the old value.
  RequestContext fixed = SetContextHTTPHeaders(odd, {{"Accept", {"x"}}});
  EXPECT_EQ(HTTPHeadersFromContext(fixed), (HeaderMap{{"Accept", {"x"}}}));

  static constexpr ContextKey kOther{"other"};
  RequestContext withOther = fixed.WithValue(kOther, 7);
  ASSERT_NE(withOther.Value(kOther), nullptr);
  EXPECT_EQ(std::any_cast<int>(*withOther.Value(kOther)), 7);
  // Deriving adds to the new context alone; the parent does not gain the key.
  EXPECT_EQ(fixed.Value(kOther), nullptr);
  EXPECT_EQ(HTTPHeadersFromContext(withOther), (HeaderMap{{"Accept", {"x"}}}));
}

}  // namespace
}  // namespace plovet::gateways
