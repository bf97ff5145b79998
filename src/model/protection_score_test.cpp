/*
 * Pins the exact JSON text of a score and of a measurement result, the way back from text to
 * object, and the fields that GardixData::IsEqual passes over. The expected texts are compared
 * whole, so key order and the spelling of numbers and times count as well as the values.
 */
#include "model/protection_score.h"

#include <gtest/gtest.h>

namespace plovet::model {
namespace {

TEST(ProtectionScoreTest, JsonFormWritesAbsentPartsAsNull) {
  ProtectionScore ps;
  ps.ID = "id1";
  ps.Score.Total = {50, 100};
  ps.Score.Metrics.Vpn = {1, 2};
  ps.Alg = {3, 4};
  ps.Details.Os = ProtectionScoreOS{"Debian", "12"};
  // One list filled, one empty and four left absent put all three written forms into the expected
  // text: an array with an entry, [] and null.
  ps.Details.Programs.Antivirus = std::vector<ProtectionScoreProgramInfo>{{"av", "1.0", "v"}};
  ps.Details.Programs.Vpn = std::vector<ProtectionScoreProgramInfo>{};
  const std::string want =
      R"({"id":"id1","score":{"total":{"current":50,"max":100},"metrics":{"antimalware":{"current":0,"max":0},)"
      R"("backup":{"current":0,"max":0},"firewall":{"current":0,"max":0},"vpn":{"current":1,"max":2},)"
      R"("disk_encryption":{"current":0,"max":0},"ntlm":{"current":0,"max":0}}},)"
      R"("alg":{"server_version":3,"client_version":4},)"
      R"("details":{"os":{"name":"Debian","version":"12"},"windows_defender":null,"windows_firewall":null,)"
      R"("windows_server_backup":null,"bitlocker":null,"programs":{"antivirus":[{"name":"av","version":"1.0",)"
      R"("vendor":"v"}],"antispyware":null,"firewall":null,"backup":null,"vpn":[],"disk_encryption":null}}})";
  EXPECT_EQ(ps.MarshalJSON(), want);
  // Reading must keep [] apart from null: the defaulted == treats an empty list and an absent one
  // as different, so mixing them up fails here.
  auto back = ProtectionScoreFromJSON(want);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, ps);

  // The parts that were null above are now present, so this round trip covers their fields too.
  // Volumes 2 and 1 differ on purpose: swapped counts would show.
  ps.Details.Bitlocker = ProtectionScoreBitlocker{2, 1, true};
  ps.Details.WindowsDefender = ProtectionScoreDefender{{true}, {false}};
  ps.Details.WindowsFirewall = ProtectionScoreFirewall{{true}, {true}};
  ps.Details.WindowsServerBackup = ProtectionScoreServerBackup{true};
  auto again = ProtectionScoreFromJSON(ps.MarshalJSON());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, ps);

  // A quoted number and a fraction are errors for an integer field; neither is converted to 1.
  EXPECT_FALSE(ProtectionScoreFromJSON(R"({"score":{"total":{"current":"1"}}})"));
  EXPECT_FALSE(ProtectionScoreFromJSON(R"({"details":{"bitlocker":{"volumes":1.5}}})"));
}

TEST(ProtectionScoreTest, IsEqualIgnoresIdsErrorsAndCollectionTimes) {
  GardixData a;
  a.Metrics = CollectionDataResult{
      .Headers = {.AlgVersion = 1, .StartedAt = Time::Unix(1, 0), .FinishedAt = Time::Unix(2, 0)},
      .Errors = {Error("e")}};
  a.ProtectionScore = ProtectionScore{.ID = "x"};
  GardixData b = a;
  b.Metrics->Headers.StartedAt = Time::Unix(5, 0);
  b.Metrics->Headers.FinishedAt = Time::Unix(6, 0);
  b.Metrics->Errors.clear();
  b.ProtectionScore->ID = "y";
  EXPECT_TRUE(a.IsEqual(b));

  // c, d and e each start from b, which equals a, and change one thing, so a false result can come
  // only from that change.
  GardixData c = b;
  c.ProtectionScore->Score.Total.Current = 1;
  EXPECT_FALSE(a.IsEqual(c));
  GardixData d = b;
  d.Metrics->Headers.AlgVersion = 2;
  EXPECT_FALSE(a.IsEqual(d));
  GardixData e = b;
  e.ProtectionScore.reset();
  EXPECT_FALSE(a.IsEqual(e));
  EXPECT_TRUE(GardixData{}.IsEqual(GardixData{}));
  EXPECT_FALSE(GardixData{}.IsEqual(a));
}

TEST(ProtectionScoreTest, CollectionResultJsonLeavesErrorsOut) {
  // Headers are left at their defaults: a zero Time prints as year 1, not as 1970.
  CollectionDataResult result{.Errors = {Error("not implemented")}};
  EXPECT_EQ(result.MarshalJSON(),
            R"({"headers":{"alg_version":0,"started_at":"0001-01-01T00:00:00Z","finished_at":"0001-01-01T00:00:00Z"},)"
            R"("data":{}})");
  // 500000000 ns prints as ".5" with its trailing zeros dropped, and a whole second has no
  // fraction at all.
  result.Headers = {.AlgVersion = 2, .StartedAt = Time::Unix(0, 500000000), .FinishedAt = Time::Unix(60, 0)};
  EXPECT_EQ(result.MarshalJSON(),
            R"({"headers":{"alg_version":2,"started_at":"1970-01-01T00:00:00.5Z","finished_at":"1970-01-01T00:01:00Z"},)"
            R"("data":{}})");
}

}  // namespace
}  // namespace plovet::model
