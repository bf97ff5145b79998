#include "base/edit_distance.h"

#include <gtest/gtest.h>

namespace plovet {
namespace {

TEST(EditDistanceTest, CountsEditsAndSwaps) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "port", 4},
      {"port", "", 4},
      {"port", "port", 0},
      {"pullIntervl", "pullInterval", 1},     // a letter left out
      {"pullIntervall", "pullInterval", 1},   // one too many
      {"pullIntevral", "pullInterval", 1},    // two neighbours swapped
      {"prot", "port", 1},
      {"UnitName", "unitName", 1},            // case is a difference
      {"kitten", "sitting", 3},
      {"ab", "ba", 1},
      {"ca", "abc", 3},                       // no edit of a swapped pair (optimal string alignment)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(EditDistanceTest, NearestIsTheClosestCandidateThatIsNearEnough) {
  const std::vector<std::string> keys = {"port", "pullInterval", "pushInterval", "pullSplay", "unitName"};
  EXPECT_EQ(Nearest("pullIntervl", keys), "pullInterval");
  EXPECT_EQ(Nearest("pushIntrval", keys), "pushInterval");
  EXPECT_EQ(Nearest("PORT", keys), "port");            // case alone is no distance here
  EXPECT_EQ(Nearest("unitname", keys), "unitName");
  EXPECT_EQ(Nearest("prt", keys), "port");
  EXPECT_EQ(Nearest("address", keys), "");            // nothing close
  EXPECT_EQ(Nearest("xy", keys), "");
  EXPECT_EQ(Nearest("pullInterval", {}), "");
  // Equally near: the first listed.
  EXPECT_EQ(Nearest("pu", {"pullSplay", "po", "pa"}), "po");
}

}  // namespace
}  // namespace plovet
