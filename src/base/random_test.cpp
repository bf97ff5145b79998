#include "base/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace plovet {
namespace {

// Every word of the seed counts: two agents whose entropy differs only in its last word draw
// differently, and the generator asks for all the words it is seeded with.
TEST(SeededEngineTest, EveryWordOfTheEntropyChangesTheDraws) {
  auto wordsFrom = [](std::vector<uint32_t> words) {
    size_t next = 0;
    auto engine = SeededEngine([&] { return words.at(next++); });
    EXPECT_EQ(next, static_cast<size_t>(kSeedWords));
    return engine();
  };
  std::vector<uint32_t> base(kSeedWords, 7);
  const auto first = wordsFrom(base);
  for (int i = 0; i < kSeedWords; ++i) {
    std::vector<uint32_t> changed = base;
    changed[i] = 8;
    EXPECT_NE(wordsFrom(changed), first) << "word " << i;
  }
  EXPECT_EQ(wordsFrom(base), first) << "the same entropy, the same draws";
}

}  // namespace
}  // namespace plovet
