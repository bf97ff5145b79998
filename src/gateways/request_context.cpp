/*
 * Carries per-request values in a chain of nodes. Deriving a context puts one node in front and
 * shares the rest, so older contexts keep their view. The header functions store a shared pointer
 * under one key, which is why a merge reaches earlier contexts too.
 */
#include "gateways/request_context.h"

namespace plovet::gateways {

namespace {
using SharedHeaders = std::shared_ptr<HeaderMap>;

SharedHeaders HeadersIn(const RequestContext& ctx) {
  const std::any* value = ctx.Value(HttpHeadersContextKey);
  if (value == nullptr) return nullptr;
  // The pointer form of any_cast gives null for another stored type, where the reference form
  // would throw.
  const SharedHeaders* headers = std::any_cast<SharedHeaders>(value);
  return headers != nullptr ? *headers : nullptr;
}
}  // namespace

RequestContext RequestContext::WithValue(const ContextKey& key, std::any value) const {
  RequestContext derived;
  derived.node_ = std::make_shared<const Node>(Node{&key, std::move(value), node_});
  return derived;
}

const std::any* RequestContext::Value(const ContextKey& key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    // The newest node is met first, so it hides older values for the same key.
    if (n->key == &key) return &n->value;
  }
  return nullptr;
}

RequestContext SetContextHTTPHeaders(const RequestContext& ctx, const HeaderMap& headers) {
  SharedHeaders merged = HeadersIn(ctx);
  if (!merged) merged = std::make_shared<HeaderMap>();
  for (const auto& [name, values] : headers) (*merged)[name] = values;
  return ctx.WithValue(HttpHeadersContextKey, merged);
}

HeaderMap HTTPHeadersFromContext(const RequestContext& ctx) {
  SharedHeaders headers = HeadersIn(ctx);
  // Returns a copy, so the caller's changes do not reach the context.
  return headers ? *headers : HeaderMap{};
}

}  // namespace plovet::gateways
