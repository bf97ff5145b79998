#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plovet {

// Error is an immutable error value in the manner of Go's error: a default-constructed Error means
// "no error". An error has a message, may wrap one cause (or, when joined, several) that stays
// recognisable through any number of wrappings, and may carry a typed detail that callers find
// anywhere in the chain with As<T>(). Sentinels are compared by identity with Has().
// Errors are cheap to copy and safe to share between threads.
class Error {
 public:
  // Base of the typed details that an error can carry (the "typed errors" of the system).
  class Detail {
   public:
    virtual ~Detail() = default;
  };

  Error() = default;
  // A new error with its own identity.
  explicit Error(std::string message);

  // An error whose message is `message` (usually the context followed by the cause's message)
  // and whose cause stays recognisable.
  static Error Wrap(std::string message, Error cause);
  // "<prefix>: <cause message>" wrapping the cause; a missing cause gives no error.
  static Error WrapPrefix(std::string_view prefix, Error cause);
  // An error that carries a typed detail, optionally wrapping a cause.
  static Error WithDetail(std::string message, std::shared_ptr<const Detail> detail, Error cause = {});
  // The errors that are present, joined: the message is their messages separated by line feeds.
  // No present error gives no error.
  static Error Join(const std::vector<Error>& errors);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The message; empty for no error.
  const std::string& message() const;

  // True when this error or any error in its chain is `target` itself (identity, not text).
  bool Has(const Error& target) const;

  // The first detail of type T in the chain, or nullptr.
  template <class T>
  const T* As() const {
    const T* found = nullptr;
    Visit([&found](const Detail* d) {
      if (found == nullptr) found = dynamic_cast<const T*>(d);
      return found != nullptr;
    });
    return found;
  }

  // The errors this one wraps (one for a wrapping, several for a join, none for a leaf).
  std::vector<Error> Causes() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  template <class F>
  bool Visit(F&& f) const {
    return VisitDetails([](const Detail* d, void* ctx) { return (*static_cast<F*>(ctx))(d); }, &f);
  }
  bool VisitDetails(bool (*fn)(const Detail*, void*), void* ctx) const;

  std::shared_ptr<const Node> node_;
};

}  // namespace plovet
