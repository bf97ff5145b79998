/*
 * Checks that the accepted spellings parse to the same bytes, that malformed texts give exact
 * messages, and that random UUIDs are version 4.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(UuidTest, ParsesEveryAcceptedForm) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // Upper-case digits and an upper-case "URN" are accepted, and String brings them all back to one
  // lower-case form.
  for (const std::string& form : {canonical, std::string("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"),
                                  "URN:uuid:" + canonical, std::string("6ba7b8109dad11d180b400c04fd430c8")}) {
    auto parsed = Uuid::Parse(form);
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error().message();
    EXPECT_EQ(parsed->String(), canonical) << form;
  }
}

TEST(UuidTest, RejectsMalformedTexts) {
  // Length is judged first: "not-a-uuid" fails with its 10 characters, while the bracketed text
  // has the 38 of the braced form and fails on its brackets.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid UUID length: 0"},
      {"not-a-uuid", "invalid UUID length: 10"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"[6ba7b810-9dad-11d1-80b4-00c04fd430c8]", "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
  };
  for (const auto& [in, want] : cases) {
    auto parsed = Uuid::Parse(in);
    ASSERT_FALSE(parsed.has_value()) << in;
    EXPECT_EQ(parsed.error().message(), want) << in;
  }
}

TEST(UuidTest, RandomIsVersion4AndRoundTrips) {
  Uuid a = Uuid::NewRandom(), b = Uuid::NewRandom();
  EXPECT_NE(a, b);
  // The version is the high half of byte 6, and the variant is the top two bits of byte 8, binary
  // 10.
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  EXPECT_EQ((a.bytes[8] & 0xC0), 0x80);
  EXPECT_EQ(*Uuid::Parse(a.String()), a);
  EXPECT_TRUE(Uuid{}.IsNil());
}

}  // namespace
}  // namespace plovet
