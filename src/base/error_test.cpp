/*
 * Checks the error tree from the outside: the empty error, identity through wrappings, typed
 * details below a join, and joining with gaps. The last test covers Result with a value and with
 * an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace plovet {
namespace {

// A minimal typed detail; As finds it by dynamic_cast, which works because Detail has a virtual
// destructor.
struct Rejected : Error::Detail {
  explicit Rejected(int c) : code(c) {}
  int code;
};

TEST(ErrorTest, NoErrorIsFalseAndEmpty) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(Error::WrapPrefix("ctx", none));
}

TEST(ErrorTest, WrappingKeepsSentinelIdentityNotText) {
  const Error sentinel("entity not found");
  // Has the same text as sentinel but its own node, so a search that compared messages would
  // wrongly find it.
  const Error lookalike("entity not found");
  Error wrapped = Error::WrapPrefix("outer", Error::WrapPrefix("inner", sentinel));
  EXPECT_EQ(wrapped.message(), "outer: inner: entity not found");
  EXPECT_TRUE(wrapped.Has(sentinel));
  EXPECT_FALSE(wrapped.Has(lookalike));
  EXPECT_FALSE(sentinel.Has(wrapped));
}

TEST(ErrorTest, TypedDetailFoundAnywhereInChain) {
  Error typed = Error::WithDetail("rejected", std::make_shared<Rejected>(400));
  // The detail sits two levels down, under the second cause of the join and then a prefix, so the
  // search must pass a cause without a detail and go on.
  Error chain = Error::Join({Error("first"), Error::WrapPrefix("deploy", typed)});
  ASSERT_NE(chain.As<Rejected>(), nullptr);
  EXPECT_EQ(chain.As<Rejected>()->code, 400);
  EXPECT_EQ(Error("plain").As<Rejected>(), nullptr);
}

TEST(ErrorTest, JoinSkipsMissingAndSeparatesByLineFeed) {
  const Error a("a"), b("b");
  EXPECT_FALSE(Error::Join({Error(), Error()}));
  Error joined = Error::Join({a, Error(), b});
  EXPECT_EQ(joined.message(), "a\nb");
  EXPECT_TRUE(joined.Has(a));
  EXPECT_TRUE(joined.Has(b));
  // Two causes, not three: the empty Error between a and b is dropped, and it adds no blank line
  // to the message either.
  EXPECT_EQ(joined.Causes().size(), 2u);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Fail(Error("boom"));
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "boom");
}

}  // namespace
}  // namespace plovet
