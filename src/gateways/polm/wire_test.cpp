/*
 * Pins the exact texts that the encoder and the two reply decoders produce, error messages
 * included. Embedded documents are expected in compact form, while documents taken from a reply
 * must keep their own white space.
 */
#include "gateways/polm/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plovet::gateways::polm {
namespace {

TEST(RawJSONTest, EmbeddedDocumentsAreCompactedOutsideTexts) {
  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {"", "null"},
      {" {\n\t\"a\" : [ 1 , true ],\r\n \"b\": null } ", R"({"a":[1,true],"b":null})"},
      {R"({"text": "keep  these \" spaces , here"})", R"({"text":"keep  these \" spaces , here"})"},
      {R"({"html": "<a href='x'>&</a>", "esc\\": "\\"})", R"({"html":"\u003ca href='x'\u003e\u0026\u003c/a\u003e","esc\\":"\\"})"},
      {"\"line\xE2\x80\xA8para\xE2\x80\xA9\"", R"("line\u2028para\u2029")"},
  };
  for (const auto& c : cases) {
    auto encoded = EncodeRawJSON(c.raw);
    ASSERT_TRUE(encoded.has_value()) << c.raw << ": " << encoded.error().message();
    EXPECT_EQ(*encoded, c.want) << c.raw;
  }
  // The text breaks off after the colon, so the parser's message must follow the encoder's prefix.
  auto invalid = EncodeRawJSON(R"({"a": )");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(),
            "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input");
}

TEST(RepliesTest, RawItemsAreKeptAsWritten) {
  auto apps = DecodeGetApplicationsResponse(R"({"other": 1, "items": [ {"id" : "a"} , null ]})");
  ASSERT_TRUE(apps.has_value()) << apps.error().message();
  // The space before the colon survives because items are not compacted, and a null element
  // becomes the text "null".
  EXPECT_THAT(apps->Items, ::testing::ElementsAre(R"({"id" : "a"})", "null"));
  // Only a reply that carries its list says that nothing is assigned.
  EXPECT_TRUE(DecodeGetApplicationsResponse(R"({"items": null})")->Items.empty());
  EXPECT_TRUE(DecodeGetApplicationsResponse(R"({"items": []})")->Items.empty());
  // The third body has the key "item", which must not pass for "items"; the last shows that white
  // space around null changes nothing.
  for (const char* body : {"null", "{}", R"({"item": []})", " null "}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(DecodeGetApplicationsResponse(body).error(), ErrListingWithoutItems());
  }
  EXPECT_EQ(DecodeGetApplicationsResponse("[]").error().message(),
            "json: cannot unmarshal array into Go value of type polm.GetApplicationsResponse");

  auto policies = DecodeGetPoliciesResponse(R"({"items": [{"policy": [{"id": "p"}]}, null, {}]})");
  ASSERT_TRUE(policies.has_value()) << policies.error().message();
  // The null item and the item without "policy" both count, hence three.
  ASSERT_EQ(policies->Items.size(), 3u);
  EXPECT_THAT(policies->Items[0].Policy, ::testing::ElementsAre(R"({"id": "p"})"));
  EXPECT_EQ(DecodeGetPoliciesResponse(R"({"items": [{"policy": "p"}]})").error().message(),
            "json: cannot unmarshal string into Go struct field GetPoliciesResponse.items.policy of type []json.RawMessage");
}

}  // namespace
}  // namespace plovet::gateways::polm
