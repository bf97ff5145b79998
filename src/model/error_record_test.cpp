/*
 * Pins the exact JSON text of an error record, then checks that reading that text back gives an
 * equal record and that the message is found under the "msg" debug key. Whole strings are
 * compared, so key order, left-out keys and escaping are checked together. The last test covers
 * matching a wrapped error by the final piece of its text.
 */
#include "model/error_record.h"

#include <gtest/gtest.h>

#include "model/erro.h"

namespace plovet {
namespace {

TEST(ErrorRecordTest, SerialisesWithReasonAndOmissions) {
  errors::Error e;
  e.Domain = "d";
  e.Code = "c";
  EXPECT_EQ(*e.MarshalJSON(), R"({"domain":"d","code":"c","reason":"c"})");
  EXPECT_EQ(*errors::Error{}.MarshalJSON(), R"({"domain":"","code":"","reason":""})");

  e.AddContext("policy", "p<1>");
  e.AddContext("attempt", 2);
  e.KbLink = errors::KBLinkInfo{.LineTag = "lt", .Os = "linux"};
  e.SetMessage("failed");
  EXPECT_EQ(*e.MarshalJSON(),
            R"({"domain":"d","code":"c","reason":"c","context":{"attempt":2,"policy":"p\u003c1\u003e"},)"
            R"("kbLink":{"lineTag":"lt","os":"linux"},"debug":{"msg":"failed"}})");
  // A link that is set but has no filled member is still written, as {}. Only an unset optional
  // drops the kbLink key, as in the first two expectations.
  e.KbLink = errors::KBLinkInfo{};
  EXPECT_EQ(*e.MarshalJSON(),
            R"({"domain":"d","code":"c","reason":"c","context":{"attempt":2,"policy":"p\u003c1\u003e"},)"
            R"("kbLink":{},"debug":{"msg":"failed"}})");
  EXPECT_EQ(e.Text(), "d:c");
}

TEST(ErrorRecordTest, ReadsBackItsOwnFormIgnoringReason) {
  errors::Error e;
  e.Domain = "units";
  e.Code = "ErrDeploymentFailed";
  e.AddContext("n", 1.5);
  e.AddContext("list", nlohmann::json::array({"a", true, nullptr}));
  e.KbLink = errors::KBLinkInfo{.SerCode = "s", .Version = "1", .Build = "2", .Product = "p"};
  e.SetMessage("boom");
  auto back = errors::ErrorFromJSON(*e.MarshalJSON());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->Text(), "units:ErrDeploymentFailed");

  // The code is not taken over from "reason", and a msg of 7 is not a text, so both getters give
  // "".
  auto other = errors::ErrorFromJSON(R"({"domain":"x","reason":"ignored","extra":1,"debug":{"msg":7}})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Code, "");
  EXPECT_EQ(other->GetMessage(), "");
  EXPECT_FALSE(errors::ErrorFromJSON(R"({"domain":5})"));
  EXPECT_FALSE(errors::ErrorFromJSON(R"({"context":[]})"));
  EXPECT_FALSE(errors::ErrorFromJSON(R"({"kbLink":{"os":1}})"));
  EXPECT_FALSE(errors::ErrorFromJSON("{"));
}

TEST(ErrorRecordTest, Messages) {
  errors::Error e;
  EXPECT_EQ(e.GetMessage(), "");
  e.SetMessage("hello");
  EXPECT_EQ(e.GetMessage(), "hello");
  // Overwrites "hello" under the same key, which is why the map holds two entries at the end and
  // not three.
  e.AddDebugInfo("msg", 5);
  EXPECT_EQ(e.GetMessage(), "");
  e.AddDebugInfo("trace", "t");
  EXPECT_EQ(e.Debug.size(), 2u);
}

TEST(ErroIsTest, MatchesLastColonSeparatedPiece) {
  const Error target("unknown proxy route");
  struct Case {
    const char* text;
    const char* target;
    bool want;
  };
  // The piece after the last colon is trimmed and must match in full, case included: "unknown
  // proxy route: more" leaves "more". The last row trims U+00A0 and U+3000, so trimming goes
  // beyond ASCII spaces.
  const Case cases[] = {
      {"syncing: calling: unknown proxy route", "unknown proxy route", true},
      {"syncing: calling: unknown proxy route", "proxy route", false},
      {"unknown proxy route: more", "unknown proxy route", false},
      {"  unknown proxy route \n", "unknown proxy route", true},
      {"a:b:", "", true},
      {"no colon here", "no colon here", true},
      {"x: Unknown proxy route", "unknown proxy route", false},
      {"x:\xC2\xA0unknown proxy route\xE3\x80\x80", "unknown proxy route", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(erro::Is(Error(c.text), Error(c.target)), c.want) << c.text << " vs " << c.target;
  }
  EXPECT_TRUE(erro::Is(Error::WrapPrefix("outer", Error::WrapPrefix("inner", target)), target));
}

}  // namespace
}  // namespace plovet
