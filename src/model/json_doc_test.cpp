/*
 * Checks the parser, the field decoders and the encoder against fixed texts, many of them Go's own
 * messages. The tests go from raw text and duplicate keys through syntax errors, the depth limit
 * and string decoding to typed fields, and end with a trip from text to generic value and back to
 * text. Each source text is still alive while its parsed values are used, since they only point
 * into it.
 */
#include "model/json_doc.h"

#include <gtest/gtest.h>

namespace plovet::jsondoc {
namespace {

TEST(JsonDocTest, KeepsRawTextOfEveryValue) {
  // The white space is uneven on purpose: raw must drop the spaces around a value and keep those
  // inside it. The key "a" appears twice to tell Find from Get.
  const std::string text = R"( { "a" : { "x":[1, 2 ,3] } , "b":"t\u00e9", "a": null } )";
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].second.raw, R"({ "x":[1, 2 ,3] })");
  EXPECT_EQ(doc->Find("b")->text, "t\xc3\xa9");
  EXPECT_EQ(doc->Find("b")->raw, R"("t\u00e9")");
  EXPECT_EQ(doc->Find("a")->kind, Kind::Null);  // the last one
  EXPECT_EQ(doc->Get("a")->kind, Kind::Object);  // the last one that is not null
  EXPECT_EQ(doc->Find("missing"), nullptr);
}

TEST(JsonDocTest, SyntaxErrorsCarryGoTexts) {
  struct Case {
    std::string in;
    const char* err;
  };
  // An input that merely stops too early gives the end-of-input text, while a wrong character is
  // named together with the place it was found in. The byte order mark row shows its first byte,
  // 0xEF, as U+00EF.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trxe", "invalid character 'x' in literal true (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.in);
    ASSERT_FALSE(doc) << c.in;
    EXPECT_EQ(doc.error().message(), c.err) << c.in;
  }
}

TEST(JsonDocTest, NestingDepthIsLimited) {
  // Exactly at the limit; the text below is one level deeper.
  const std::string ok = std::string(1000, '[') + std::string(1000, ']');
  auto parsed = Parse(ok);
  ASSERT_TRUE(parsed);
  // The conversion recurses as well, so it has to cope with the deepest tree the parser accepts.
  EXPECT_TRUE(ToGeneric(*parsed));
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  auto doc = Parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "exceeded max depth");
  // An unterminated deep text fails cleanly as well.
  EXPECT_FALSE(Parse(std::string(200000, '{')));
}

TEST(JsonDocTest, StringsDecodeLikeGo) {
  // The literal is split after \xff because the following b would otherwise be read as another hex
  // digit. The third string holds a high surrogate with no low half.
  auto doc = Parse("[\"a\xff" "b\", \"\\ud83d\\ude00\", \"\\ud83dx\", \"\\u0000\"]");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->items[0].text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(doc->items[1].text, "\xF0\x9F\x98\x80");
  EXPECT_EQ(doc->items[2].text, "\xEF\xBF\xBDx");
  // Built with a length, since a plain "\0" literal would convert to an empty string.
  EXPECT_EQ(doc->items[3].text, std::string(1, '\0'));
}

TEST(JsonDocTest, FieldDecodersAreStrict) {
  auto doc = Parse(R"({"s":1,"b":"true","i":1.5,"big":9223372036854775808,"n":null,"ok":-42,
                      "t":"2030-01-01T00:00:00Z","te":"2030\u002d01-01T00:00:00Z","tn":5})");
  ASSERT_TRUE(doc);
  std::string s = "keep";
  bool b = false;
  int64_t i = 7;
  Time t;
  EXPECT_EQ(DecodeString(doc->Find("s"), {"R", "s"}, s).message(),
            "json: cannot unmarshal number into Go struct field R.s of type string");
  EXPECT_EQ(DecodeBool(doc->Find("b"), {"R", "b"}, b).message(),
            "json: cannot unmarshal string into Go struct field R.b of type bool");
  EXPECT_EQ(DecodeInt64(doc->Find("i"), {"R", "i"}, i).message(),
            "json: cannot unmarshal number 1.5 into Go struct field R.i of type int64");
  // An Error is true when it holds a failure, so EXPECT_TRUE means refused and EXPECT_FALSE means
  // decoded. This number is one above the largest int64.
  EXPECT_TRUE(DecodeInt64(doc->Find("big"), {"R", "big"}, i));
  // A null is no error and leaves the target alone, so s still has its first value.
  EXPECT_FALSE(DecodeString(doc->Find("n"), {"R", "n"}, s));
  EXPECT_EQ(s, "keep");
  EXPECT_FALSE(DecodeInt64(doc->Find("ok"), {"R", "ok"}, i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(DecodeTime(doc->Find("t"), {"R", "t"}, t));
  EXPECT_EQ(t.UnixSeconds(), 1893456000);
  EXPECT_TRUE(DecodeTime(doc->Find("te"), {"R", "te"}, t));  // escapes are not decoded for times
  EXPECT_EQ(DecodeTime(doc->Find("tn"), {"R", "tn"}, t).message(), "Time.UnmarshalJSON: input is not a JSON string");
}

TEST(JsonDocTest, EncodesGenericValuesLikeGo) {
  // The numbers sit on the borders of the two forms: 1e21 is the first to get an exponent and
  // 0.000001 the last small one without. 100 shows a whole double written without a fraction, and
  // -0 keeps its sign. The keys are out of order to show the sorting.
  auto doc = Parse(R"({"z":1,"a":[1.5,1e21,1e-7,100,0.000001,-0],"h":"<a&b>\u2028","c":"\u0001\t"})");
  ASSERT_TRUE(doc);
  auto generic = ToGeneric(*doc);
  ASSERT_TRUE(generic);
  auto text = EncodeGeneric(*generic);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"a":[1.5,1e+21,1e-7,100,0.000001,-0],"c":"\u0001\t","h":"\u003ca\u0026b\u003e\u2028","z":1})");
  // This integer never passes through ToGeneric, so it stays an integer and is written digit for
  // digit.
  EXPECT_EQ(*EncodeGeneric(nlohmann::json{{"n", 12345678901234LL}}), R"({"n":12345678901234})");
  EXPECT_EQ(EncodeGeneric(nlohmann::json(std::nan(""))).error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(QuoteString("a\xff"), "\"a\\ufffd\"");
  // Parsing checks only the grammar of a number, so 1e999 is accepted there and fails when it is
  // converted to a double.
  auto huge = Parse("1e999");
  ASSERT_TRUE(huge);
  EXPECT_FALSE(ToGeneric(*huge));
}

}  // namespace
}  // namespace plovet::jsondoc
