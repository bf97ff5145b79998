/*
 * Checks HeapOptional through std::string boxes: how they fill and empty, who owns the text after
 * a copy or a move, and when two boxes are equal.
 */
#include "base/heap_optional.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace plovet {
namespace {

TEST(HeapOptionalTest, EmptyAndAssigned) {
  HeapOptional<std::string> box;
  EXPECT_FALSE(box);
  EXPECT_FALSE(box.has_value());
  box = std::string("first");
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, "first");
  EXPECT_EQ(box->size(), 5u);
  box = std::nullopt;
  EXPECT_FALSE(box);
  box = std::string("second");
  box.reset();
  EXPECT_FALSE(box.has_value());
}

TEST(HeapOptionalTest, CopiesAreDeepAndMovesEmptyTheSource) {
  HeapOptional<std::string> original(std::string("value"));
  HeapOptional<std::string> copy(original);
  copy->append("-changed");
  EXPECT_EQ(*original, "value");
  EXPECT_EQ(*copy, "value-changed");

  HeapOptional<std::string> assigned;
  // The target is empty, so this assignment has to allocate its own string; changing the original
  // afterwards must not show in it.
  assigned = original;
  *original = "other";
  EXPECT_EQ(*assigned, "value");
  // The const reference selects copy assignment, where the address check returns before value_ is
  // touched.
  const HeapOptional<std::string>& same = assigned;
  assigned = same;  // assigning a box to itself keeps the value
  EXPECT_EQ(*assigned, "value");

  HeapOptional<std::string> empty;
  // Copying an empty box into a full one frees the held value, since the copy's pointer becomes
  // null.
  assigned = empty;
  EXPECT_FALSE(assigned);

  HeapOptional<std::string> moved(std::move(original));
  EXPECT_EQ(*moved, "other");
  EXPECT_FALSE(original);  // NOLINT(bugprone-use-after-move): a moved-from box is empty
}

TEST(HeapOptionalTest, EqualityComparesPresenceThenValue) {
  const HeapOptional<std::string> empty;
  const HeapOptional<std::string> a(std::string("a"));
  const HeapOptional<std::string> alsoA(std::string("a"));
  const HeapOptional<std::string> b(std::string("b"));
  // With either side empty, the result comes from presence alone and nothing is dereferenced. The
  // mixed cases below run in both orders because each side has its own null test.
  EXPECT_TRUE(empty == HeapOptional<std::string>());
  EXPECT_TRUE(a == alsoA);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == empty);
  EXPECT_FALSE(empty == a);
  // The class defines only operator==; the compiler derives != from it under the C++20 rules.
  EXPECT_TRUE(a != b);
}

}  // namespace
}  // namespace plovet
