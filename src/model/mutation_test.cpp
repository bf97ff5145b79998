// Mutated documents through every parser of this module: each input either parses or fails with an
// error (never a crash under the sanitizers), and what parses keeps its documented properties.
#include <gtest/gtest.h>

#include <random>

#include "model/application.h"
#include "model/error_record.h"
#include "model/policy.h"
#include "model/protection_score.h"

namespace plovet::model {
namespace {

// One seed shaped for each parser. Each mutated document still goes through all four parsers, so a
// policy text also tests how the score parser rejects or tolerates it.
const char* const kSeeds[] = {
    R"({"id":"a","context":{"id":"c","type":"m"},"policy":{"id":"p","type":"t"},"enabled":true,"sequenceId":9,"updatedAt":"2030-01-01T00:00:00.5+02:00"})",
    R"({"id":"p","type":"t","lsFeatures":"a|b||c","settings":{"k":[1,2,{"z":null}]},"externalDependencies":[{"namespace":"n","path":"/p","tenantId":"t","timestamp":"2030-01-01T00:00:00Z","role":"r"}]})",
    R"({"domain":"units","code":"E","reason":"E","context":{"a":1.5,"b":"\u00e9\ud83d\ude00"},"kbLink":{"os":"linux"},"debug":{"msg":"m","n":[true,false]}})",
    R"({"id":"x","score":{"total":{"current":1,"max":2}},"details":{"programs":{"vpn":[{"name":"v"}]}}})",
};

// Makes one to four random edits. The loop stops once the text is empty, because rng() % 0 would
// be undefined.
std::string Mutate(std::string s, std::mt19937& rng) {
  static const char kAlphabet[] = "{}[]\",:\\u0123456789.eE+-truefalsnl \t\n\xff\xc3\xa9";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const size_t at = rng() % s.size();
    // The - 1 leaves out the literal's closing NUL, which would otherwise be one of the characters
    // drawn.
    const char c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    switch (rng() % 3) {
      case 0: s[at] = c; break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      // Removes one to three bytes; erase stops at the end of the string, so a cut at the last
      // byte is valid.
      default: s.erase(at, 1 + rng() % 3); break;
    }
  }
  return s;
}

TEST(MutationTest, ParsersNeverCrashAndKeepTheirProperties) {
  // The fixed seed gives the same documents on each run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    // The % 4 must match the number of seeds.
    const std::string doc = Mutate(kSeeds[round % 4], rng);
    if (auto app = NewApplicationFromJSON(doc)) {
      ++parsed;
      EXPECT_EQ(app->JSON, doc);
    } else {
      EXPECT_FALSE(app.error().message().empty());
    }
    if (auto policy = NewPolicyFromJSON(doc)) {
      EXPECT_EQ(policy->JSON, doc);
      // The comparison view reads more keys, so it may reject what the policy parser accepted.
      auto same = policy->Equal(*policy);
      if (same) {
        EXPECT_TRUE(*same) << doc;
      }
    }
    if (auto record = errors::ErrorFromJSON(doc)) {
      auto text = record->MarshalJSON();
      ASSERT_TRUE(text) << doc;
      auto back = errors::ErrorFromJSON(*text);
      ASSERT_TRUE(back) << *text;
      EXPECT_EQ(*back, *record) << doc;
    }
    if (auto score = ProtectionScoreFromJSON(doc)) {
      auto back = ProtectionScoreFromJSON(score->MarshalJSON());
      ASSERT_TRUE(back) << doc;
      // Compares decoded values and not texts, since MarshalJSON writes keys that doc may lack.
      EXPECT_EQ(*back, *score) << doc;
    }
  }
  // Only documents that parse as an application count here; without this check, a parser that
  // rejected everything would pass.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace plovet::model
