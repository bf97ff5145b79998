/*
 * Checks the canonical spelling of header names and that differently cased spellings of one name
 * reach the same map entry.
 */
#include "base/http_headers.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(HttpHeadersTest, CanonicalKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"x-unit-name", "X-Unit-Name"}, {"USER-AGENT", "User-Agent"}, {"content-type", "Content-Type"},
      {"x-proxy-forceroute", "X-Proxy-Forceroute"}, {"bad name", "bad name"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

TEST(HttpHeadersTest, AddAppendsSetReplaces) {
  HeaderMap h;
  AddHeader(h, "accept", "a");
  AddHeader(h, "Accept", "b");
  // Reading the map directly shows that both spellings were stored under "Accept" itself, in the
  // order added.
  EXPECT_EQ(h["Accept"], (std::vector<std::string>{"a", "b"}));
  SetHeader(h, "ACCEPT", "c");
  EXPECT_EQ(GetHeader(h, "accept"), "c");
  DeleteHeader(h, "accept");
  EXPECT_FALSE(HasHeader(h, "Accept"));
  // A missing header reads as an empty string, so only HasHeader can tell it from a header with an
  // empty value.
  EXPECT_EQ(GetHeader(h, "Accept"), "");
}

}  // namespace
}  // namespace plovet
