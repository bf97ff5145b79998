/*
 * Builds and searches trees of immutable error nodes. An Error is a shared pointer to a node, so
 * copying one shares the node, and the address of that node is the error's identity. The factories
 * make a new node that holds its causes as Errors; Has and VisitDetails walk from a node down
 * through those causes. A null pointer stands for no error, and each function handles it.
 */
#include "base/error.h"

namespace plovet {

// Once published through node_ a node is const, so its message, causes and detail can be shared by
// many Errors.
struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  std::shared_ptr<const Detail> detail;
};

namespace {
// Gives message() something to refer to when there is no node.
const std::string kEmpty;
}

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), {}, nullptr})) {}

Error Error::Wrap(std::string message, Error cause) {
  Error e;
  std::vector<Error> causes;
  // A missing cause is left out, but the result is still an error, unlike in WrapPrefix.
  if (cause) causes.push_back(std::move(cause));
  e.node_ = std::make_shared<Node>(Node{std::move(message), std::move(causes), nullptr});
  return e;
}

Error Error::WrapPrefix(std::string_view prefix, Error cause) {
  if (!cause) return {};
  std::string message(prefix);
  message += ": ";
  // The cause's message must be copied before the next statement moves the cause away.
  message += cause.message();
  return Wrap(std::move(message), std::move(cause));
}

Error Error::WithDetail(std::string message, std::shared_ptr<const Detail> detail, Error cause) {
  Error e;
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  e.node_ = std::make_shared<Node>(Node{std::move(message), std::move(causes), std::move(detail)});
  return e;
}

Error Error::Join(const std::vector<Error>& errors) {
  std::vector<Error> present;
  std::string message;
  for (const auto& err : errors) {
    if (!err) continue;
    if (!present.empty()) message += '\n';
    message += err.message();
    present.push_back(err);
  }
  if (present.empty()) return {};
  // A join of a single error still gets a node of its own: it does not compare equal to that
  // error, but Has finds it.
  Error e;
  e.node_ = std::make_shared<Node>(Node{std::move(message), std::move(present), nullptr});
  return e;
}

// The reference points into the node, so it is good only while some Error still holds that node.
const std::string& Error::message() const { return node_ ? node_->message : kEmpty; }

bool Error::Has(const Error& target) const {
  if (!node_ || !target.node_) return false;
  // Compares addresses, so two errors made separately from the same text do not match.
  if (node_ == target.node_) return true;
  for (const auto& cause : node_->causes) {
    if (cause.Has(target)) return true;
  }
  return false;
}

std::vector<Error> Error::Causes() const { return node_ ? node_->causes : std::vector<Error>{}; }

bool Error::VisitDetails(bool (*fn)(const Detail*, void*), void* ctx) const {
  if (!node_) return false;
  // A node's own detail comes before those of its causes, and causes are taken in order, depth
  // first. The first call of fn that returns true ends the whole walk.
  if (node_->detail && fn(node_->detail.get(), ctx)) return true;
  for (const auto& cause : node_->causes) {
    if (cause.VisitDetails(fn, ctx)) return true;
  }
  return false;
}

}  // namespace plovet
