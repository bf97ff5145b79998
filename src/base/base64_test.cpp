/*
 * Checks the encoder and decoder against fixed pairs and against each other, then pins the exact
 * error text, offset included, for malformed input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryByte) {
  // RFC 4648 test vectors.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00?", 4), "//4APw=="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded) << plain;
    auto decoded = Base64Decode(encoded);
    // ASSERT ends the test here on failure, because the next line reads a value that exists only
    // on success.
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
  // 256 bytes are 85 groups of three and one byte over, so this also passes through the "=="
  // ending. Values from 0x80 up would expose a char that is widened or used as an index while
  // still signed.
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Base64Decode(Base64Encode(all)).value(), all);
}

TEST(Base64, RejectsMalformedInputWithoutEchoingIt) {
  // Comparing the whole message shows that nothing of the input is quoted. In "Zg==Zm8=" the first
  // '=' sits at offset 2 of a quantum that is not the last, so decoding fails there.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9", "illegal base64 data at input byte 3"},       // cut short
      {"Zm9v!A==", "illegal base64 data at input byte 4"},  // outside the alphabet
      {"Zm-v", "illegal base64 data at input byte 2"},      // URL alphabet is not standard
      {"Z===", "illegal base64 data at input byte 1"},      // too much padding
      {"Zg==Zm8=", "illegal base64 data at input byte 2"},  // padding before the end
      {"Zm=v", "illegal base64 data at input byte 3"},      // data after padding
      {"Zh==", "illegal base64 data at input byte 1"},      // non-zero trailing bits
      {"Zm9vYg", "illegal base64 data at input byte 6"},    // unpadded
  };
  for (const auto& [text, message] : cases) {
    auto decoded = Base64Decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace plovet
