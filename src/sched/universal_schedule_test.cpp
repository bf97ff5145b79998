/*
 * Pins down which bytes and which errors survive reading: Value is compared byte for byte, GetV1
 * is expected to swallow failures and GetV2 to report them. Where the type decides the version,
 * near misses of the one special name are tried too.
 */
#include "sched/universal_schedule.h"

#include <gtest/gtest.h>

namespace plovet::sched {
namespace {

TEST(UniversalScheduleTest, ReadingAnAnswerKeepsTheSchedulesBytes) {
  // The odd spacing and the unicode escape would be lost if the value were parsed and written
  // again, so they prove that the raw text is kept.
  auto got = ReadUniversalSchedule(R"({"other": 1, "schedules" :  [ {"b":1,  "a":2} , "x\u0041" ] , "z": null})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Value, R"([ {"b":1,  "a":2} , "x\u0041" ])");
  EXPECT_EQ(got->Version, 0);

  auto items = got->GetV2();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, (std::vector<std::string>{R"({"b":1,  "a":2})", R"("x\u0041")"}));
}

TEST(UniversalScheduleTest, AnswersWithoutSchedulesOrNotObjects) {
  auto missing = ReadUniversalSchedule(R"({"other": []})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Value, "");
  EXPECT_TRUE(missing->GetV1().empty());
  // The empty Value is not valid JSON: GetV1 hides that, GetV2 reports it.
  EXPECT_FALSE(missing->GetV2().has_value());

  auto null = ReadUniversalSchedule(R"({"schedules": null})");
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(null->Value, "null");
  EXPECT_TRUE(null->GetV1().empty());
  ASSERT_TRUE(null->GetV2().has_value());
  EXPECT_TRUE(null->GetV2()->empty());

  EXPECT_EQ(ReadUniversalSchedule("[1]").error().message(),
            "json: cannot unmarshal array into Go value of type UniversalSchedule");
  EXPECT_FALSE(ReadUniversalSchedule("{").has_value());
}

TEST(UniversalScheduleTest, GetV2FailsForAValueThatIsNotAList) {
  UniversalSchedule u{R"({"a": 1})", 2};
  EXPECT_EQ(u.GetV2().error().message(), "json: cannot unmarshal object into Go value of type []json.RawMessage");
  u.Value = "[1,";
  EXPECT_FALSE(u.GetV2().has_value());
}

TEST(UniversalScheduleTest, GetV1ReadsDocumentsAndDropsTheErrors) {
  // The second document's numeric type is an error, yet its entry stays with an empty Type, so two
  // documents come back.
  UniversalSchedule u{R"([{"type": "daily", "alarms": {"time": {"repeat_at": [{"hour": 7}]}}}, {"type": 3}])", 1};
  auto docs = u.GetV1();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Type, "daily");
  EXPECT_EQ(docs[0].Alarms.Time->RepeatAt, (std::vector<TimeOfDay>{{7, 0, 0}}));
  EXPECT_EQ(docs[1].Type, "");
  u.Value = "not json";
  EXPECT_TRUE(u.GetV1().empty());
}

TEST(UniversalScheduleTest, OnlyTheScriptingTypeItselfIsVersionTwo) {
  const std::pair<std::string, int> cases[] = {
      {"policy.management.scripting", 2},
      {"policy.management.scripting.x", 1},
      {"policy.management.scriptin", 1},
      {"Policy.management.scripting", 1},
      {"", 1},
      {"policy.backup", 1},
  };
  for (const auto& [type, version] : cases) {
    // Starting from 7 shows that DeduceVersion overwrites an earlier version instead of filling in
    // a missing one.
    UniversalSchedule u{"[]", 7};
    model::Application app;
    app.PolicyType = type;
    u.DeduceVersion(app);
    EXPECT_EQ(u.Version, version) << type;
  }
}

}  // namespace
}  // namespace plovet::sched
