/*
 * Exercises compat::expected and compat::unexpected, the types Result<T> falls back on when the
 * standard library offers no std::expected. The tests build results in both states and read them,
 * then drive one result back and forth between value and error by assignment, and finally compare
 * results.
 */
#include "base/expected_compat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace plovet::compat {
namespace {

// Values that own memory, so that a missed or doubled destruction shows under the sanitizers.
using Owned = std::unique_ptr<std::string>;
using Result = expected<std::string, Error>;

TEST(ExpectedCompatTest, HoldsAValueOrAnError) {
  Result value = std::string(100, 'v');
  // ASSERT rather than EXPECT: dereferencing a result that holds an error would be undefined, so
  // the test stops here instead.
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::string(100, 'v'));
  EXPECT_EQ(value->size(), 100u);

  const Error failure("no luck");
  Result error = unexpected<Error>(failure);
  ASSERT_FALSE(error);
  EXPECT_TRUE(error.error().Has(failure));
  EXPECT_EQ(error.value_or("fallback"), "fallback");
  EXPECT_THROW((void)error.value(), bad_expected_access<Error>);

  // A unique_ptr can't be copied, so this compiles only while the value is moved on both
  // construction and transfer. The double dereference below goes through the result, then the
  // pointer.
  expected<Owned, Error> moved_only(std::make_unique<std::string>("x"));
  expected<Owned, Error> taken = std::move(moved_only);
  EXPECT_EQ(**taken, "x");
}

TEST(ExpectedCompatTest, AssignmentSwitchesBetweenValueAndError) {
  const std::string long_text(64, 'a');  // beyond the small-string buffer
  Result r = long_text;
  r = unexpected<Error>(Error("first"));
  EXPECT_EQ(r.error().message(), "first");
  r = long_text + "b";
  EXPECT_EQ(*r, long_text + "b");

  Result copy = unexpected<Error>(Error("second"));
  copy = r;
  EXPECT_EQ(*copy, long_text + "b");
  Result other = unexpected<Error>(Error("third"));
  r = std::move(other);
  EXPECT_EQ(r.error().message(), "third");
  const Result& same = r;
  r = same;  // self-assignment keeps the error
  EXPECT_EQ(r.error().message(), "third");

  // Here r holds an error, so emplace must also switch the state; its arguments go to the string
  // constructor, giving "zzz".
  r.emplace(3, 'z');
  EXPECT_EQ(*r, "zzz");
}

TEST(ExpectedCompatTest, ComparesValuesAndErrors) {
  const Error e("e");
  const Result one = std::string("1");
  EXPECT_TRUE(one == std::string("1"));
  EXPECT_FALSE(one == std::string("2"));
  EXPECT_TRUE(one == Result(std::string("1")));
  EXPECT_FALSE(one == Result(unexpected<Error>(e)));
  EXPECT_TRUE(Result(unexpected<Error>(e)) == unexpected<Error>(e));
}

}  // namespace
}  // namespace plovet::compat
