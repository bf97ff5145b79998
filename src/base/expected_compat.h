/*
 * Holds either a value or an error in one piece of storage, with a flag that says which of the two
 * is alive. The constructors build one member in place, the destructor ends it, and assignments
 * end the old one before building the new. Since the flag steers both steps, it may change only
 * between them or after them. The small traits near the top keep the templated constructors,
 * assignments and comparisons from competing for the same argument.
 */
#pragma once

// A small stand-in for std::expected, used only by compilers whose standard library hides its own
// (clang before 16 with libstdc++ 12: the library needs constrained special members that such a
// clang lacks). It offers the part of the interface this code base uses: construction from a value
// or from an unexpected error, the observers, value_or and equality. g++ builds never include it.

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace plovet::compat {

// Marks a value as an error, so that expected<T, E> can tell the two apart even when T and E are
// the same type.
template <class E>
class unexpected {
 public:
  // The first constraint keeps this forwarding constructor away from unexpected itself, which must
  // go to the ordinary copy and move constructors.
  template <class Err = E>
    requires(!std::is_same_v<std::remove_cvref_t<Err>, unexpected> && std::is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

  template <class G>
  friend constexpr bool operator==(const unexpected& a, const unexpected<G>& b) {
    return a.error() == b.error();
  }

 private:
  E error_;
};

// Needed because the constructor above takes its own parameter type, from which E cannot be
// deduced. Passing by value also drops const and references from the deduced type.
template <class E>
unexpected(E) -> unexpected<E>;

// Thrown by value() when there is only an error. It carries that error, because what() is a fixed
// text that does not describe it.
template <class E>
class bad_expected_access : public std::exception {
 public:
  explicit bad_expected_access(E e) : error_(std::move(e)) {}
  const char* what() const noexcept override { return "bad access to expected without expected value"; }
  const E& error() const& noexcept { return error_; }

 private:
  E error_;
};

namespace detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace detail

// Declared ahead of its definition because the trait below has to name it.
template <class T, class E>
class expected;

namespace detail {
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
}  // namespace detail

// Exactly one of value_ and error_ is alive between calls, and has_ tells which. T cannot be void,
// since it is the type of a union member.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  expected()
    requires std::is_default_constructible_v<T>
      : has_(true) {
    ::new (&value_) T();
  }
  expected(const expected& other) : has_(other.has_) { ConstructFrom(other); }
  // The source keeps its flag and its moved-from member, which its own destructor still has to
  // end.
  expected(expected&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                      std::is_nothrow_move_constructible_v<E>)
      : has_(other.has_) {
    ConstructFrom(std::move(other));
  }

  // Takes anything T can be built from, except the types that have constructors of their own here.
  // It is explicit just when U does not convert to T implicitly, so wrapping a value adds no
  // conversion that T itself does not allow.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !detail::is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U>)
  explicit(!std::is_convertible_v<U, T>) expected(U&& v) : has_(true) {
    ::new (&value_) T(std::forward<U>(v));
  }

  // Not explicit, so a function that returns an expected can simply return an unexpected.
  template <class G>
    requires std::is_constructible_v<E, const G&>
  expected(const unexpected<G>& u) : has_(false) {
    ::new (&error_) E(u.error());
  }
  template <class G>
    requires std::is_constructible_v<E, G>
  expected(unexpected<G>&& u) : has_(false) {
    ::new (&error_) E(std::move(u).error());
  }

  template <class... Args>
  explicit expected(std::in_place_t, Args&&... args) : has_(true) {
    ::new (&value_) T(std::forward<Args>(args)...);
  }

  ~expected() { Destroy(); }

  expected& operator=(const expected& other) {
    if (this != &other) {
      // The copy is made while the old content is still alive: if copying throws, this object is
      // unchanged. The steps after it only move.
      expected copy(other);
      Destroy();
      // Destroy must run before this line and ConstructFrom after it, because both go by has_ to
      // pick the member.
      has_ = copy.has_;
      ConstructFrom(std::move(copy));
    }
    return *this;
  }
  expected& operator=(expected&& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                                 std::is_nothrow_move_constructible_v<E>) {
    // Without this test a self-move would destroy the very member it is about to move from.
    if (this != &other) {
      Destroy();
      has_ = other.has_;
      ConstructFrom(std::move(other));
    }
    return *this;
  }
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !detail::is_unexpected<std::remove_cvref_t<U>> && std::is_constructible_v<T, U>)
  expected& operator=(U&& v) {
    // Built before Destroy because v may refer to the value held now, as in x = *x; afterwards
    // that reference would dangle.
    T value(std::forward<U>(v));
    Destroy();
    ::new (&value_) T(std::move(value));
    has_ = true;
    return *this;
  }
  template <class G>
  expected& operator=(const unexpected<G>& u) {
    // As with a value, the new error is complete before the old content goes, so u may refer to
    // the error held here.
    E error(u.error());
    Destroy();
    ::new (&error_) E(std::move(error));
    has_ = false;
    return *this;
  }
  template <class G>
  expected& operator=(unexpected<G>&& u) {
    E error(std::move(u).error());
    Destroy();
    ::new (&error_) E(std::move(error));
    has_ = false;
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    // The arguments may refer to the current value, so the new one is built aside first and then
    // moved in. T must therefore be movable, even though it is built from args.
    T value(std::forward<Args>(args)...);
    Destroy();
    ::new (&value_) T(std::move(value));
    has_ = true;
    return value_;
  }

  bool has_value() const noexcept { return has_; }
  explicit operator bool() const noexcept { return has_; }

  // The arrow and star operators do not look at has_. Calling them while an error is held reads a
  // member that is not alive, which is undefined behaviour; value() is the checked way.
  const T* operator->() const noexcept { return &value_; }
  T* operator->() noexcept { return &value_; }
  const T& operator*() const& noexcept { return value_; }
  T& operator*() & noexcept { return value_; }
  T&& operator*() && noexcept { return std::move(value_); }

  const T& value() const& {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  T& value() & {
    if (!has_) throw bad_expected_access<E>(error_);
    return value_;
  }
  T&& value() && {
    // The exception gets a copy of the error, so error_ stays readable here after the throw.
    if (!has_) throw bad_expected_access<E>(error_);
    return std::move(value_);
  }

  // The mirror of operator*: valid only while has_ is false, and not checked.
  const E& error() const& noexcept { return error_; }
  E& error() & noexcept { return error_; }
  E&& error() && noexcept { return std::move(error_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_ ? value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    // Moves the held value out, which leaves a moved-from value behind, but has_ stays true. The
    // caller has built the fallback argument in either case.
    return has_ ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
  }

  template <class U, class G>
  friend bool operator==(const expected& a, const expected<U, G>& b) {
    // An expected with a value never equals one with an error; past this line both sides have the
    // same member alive, so one flag is enough to choose the comparison.
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a == *b : a.error() == b.error();
  }
  // The constraint leaves comparisons with another expected or an unexpected to the overloads
  // written for them.
  template <class U>
    requires(!detail::is_unexpected<U> && !detail::is_expected<U>)
  friend bool operator==(const expected& a, const U& v) {
    return a.has_value() && *a == v;
  }
  template <class G>
  friend bool operator==(const expected& a, const unexpected<G>& u) {
    return !a.has_value() && a.error() == u.error();
  }

 private:
  // Builds the member that this object's has_ names, so the caller must first set has_ to match
  // other. Other is deduced: a const lvalue is copied from, an rvalue is moved from.
  template <class Other>
  void ConstructFrom(Other&& other) {
    if (has_) {
      ::new (&value_) T(std::forward<Other>(other).value_);
    } else {
      ::new (&error_) E(std::forward<Other>(other).error_);
    }
  }
  // Ends the live member but leaves has_ as it was. Except in the destructor, a new member has to
  // be built right after, or the next Destroy would end a dead object.
  void Destroy() {
    if (has_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }

  // Members of a union are neither built nor destroyed automatically, which is why the class does
  // both by hand.
  union {
    T value_;
    E error_;
  };
  bool has_;
};

}  // namespace plovet::compat
