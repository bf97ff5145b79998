/*
 * Pins the exact bytes the encoders produce for a fixed instant, so a change in key order,
 * escaping, number format or zone suffix fails a comparison. MakeRecord supplies the time and a
 * zero offset by default, which keeps the results independent of the clock and time zone of the
 * machine running the tests.
 */
#include "log/encoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace plovet::log {
namespace {

using namespace std::chrono_literals;

// 2026-09-08T15:29:05.123Z
const SystemTime kTime = std::chrono::sys_days{std::chrono::year{2026} / 9 / 8} + 15h + 29min + 5s + 123ms + 999us;

// The record only points into its arguments, so they must live until encoding ends. Temporaries
// written inside the EncodeJson or EncodeText call do, as they last to the end of the full
// expression.
Record MakeRecord(Level level, std::string_view name, std::string_view msg, const std::vector<Field>& fields,
                  int offset = 0) {
  return Record{level, kTime, name, msg, fields.data(), fields.size(), offset};
}

// kTime carries 999 extra microseconds, so .123 instead of .124 shows that stamps are cut, not
// rounded.
TEST(FormatLogTimeTest, WritesMillisecondsAndZone) {
  EXPECT_EQ(FormatLogTime(kTime, 0), "2026-09-08T15:29:05.123Z");
  EXPECT_EQ(FormatLogTime(kTime, 2 * 3600), "2026-09-08T17:29:05.123+0200");
  EXPECT_EQ(FormatLogTime(kTime, 5 * 3600 + 1800), "2026-09-08T20:59:05.123+0530");
  EXPECT_EQ(FormatLogTime(kTime, -7 * 3600), "2026-09-08T08:29:05.123-0700");
  // Going back 16 hours from 15:29 crosses midnight, so the date must move to the 7th as well.
  EXPECT_EQ(FormatLogTime(kTime, -16 * 3600), "2026-09-07T23:29:05.123-1600");
}

TEST(EncodeJsonTest, KeysInOrderAndTypedFields) {
  std::vector<Field> fields = {Str("app_id", "a\"1\n"), Int("count", -3),       Bool("ok", true),
                               Dur("took", 1500ms),     Dur("tiny", 1ns),        Dur("whole", 30s),
                               Time("at", kTime),       Json("list", "[1,2]"),   Err(Error("boom"))};
  EXPECT_EQ(EncodeJson(MakeRecord(Level::Info, "alpha", "[New] started", fields)),
            "{\"level\":\"info\",\"time\":\"2026-09-08T15:29:05.123Z\",\"source\":\"alpha\",\"msg\":\"[New] started\","
            "\"app_id\":\"a\\\"1\\n\",\"count\":-3,\"ok\":true,\"took\":1.5,\"tiny\":0.000000001,\"whole\":30,"
            "\"at\":\"2026-09-08T15:29:05.123Z\",\"list\":[1,2],\"error\":\"boom\"}\n");
}

TEST(EncodeJsonTest, LeavesOutSourceWithoutNameAndEscapesControlBytes) {
  // 0x01 is a valid control byte and gets an escape, while a lone 0xff can't occur in UTF-8 and
  // becomes the replacement character.
  EXPECT_EQ(EncodeJson(MakeRecord(Level::Warn, "", "a\tb\x01\xff", {}, 3600)),
            "{\"level\":\"warn\",\"time\":\"2026-09-08T16:29:05.123+0100\",\"msg\":\"a\\tb\\u0001\\ufffd\"}\n");
  EXPECT_TRUE(EncodeJson(MakeRecord(Level::Debug, "", "m", {})).starts_with("{\"level\":\"debug\",\"time\""));
  EXPECT_TRUE(EncodeJson(MakeRecord(Level::Error, "", "m", {})).starts_with("{\"level\":\"error\",\"time\""));
}

TEST(EncodeTextTest, TabSeparatedWithFieldsObject) {
  EXPECT_EQ(EncodeText(MakeRecord(Level::Info, "alpha", "Push: done", {Str("policy_id", "p1"), Dur("d", 250ms)})),
            "2026-09-08T15:29:05.123Z\tINFO\tPush: done\t{\"policy_id\":\"p1\",\"d\":0.25}\n");
  EXPECT_EQ(EncodeText(MakeRecord(Level::Debug, "alpha", "plain", {})), "2026-09-08T15:29:05.123Z\tDEBUG\tplain\n");
  EXPECT_EQ(EncodeText(MakeRecord(Level::Warn, "", "w", {})), "2026-09-08T15:29:05.123Z\tWARN\tw\n");
  EXPECT_EQ(EncodeText(MakeRecord(Level::Error, "", "e", {})), "2026-09-08T15:29:05.123Z\tERROR\te\n");
}

}  // namespace
}  // namespace plovet::log
