#pragma once

#include <any>
#include <memory>

#include "base/http_headers.h"

namespace plovet::gateways {

// A key under which a RequestContext carries a value; keys compare by address.
struct ContextKey {
  const char* name;
};

// The key under which a request context carries the extra HTTP header set (a HeaderMap held by
// shared pointer) that gateways taking a context pass on to DoRequest.
inline constexpr ContextKey HttpHeadersContextKey{"httpHeaders"};

// RequestContext is the per-request value bag handed to gateway operations that take a context
// (in the manner of a Go context without cancellation): an immutable chain of key/value pairs,
// where a derived context sees its own value for a key before its parent's. Copies are cheap.
// Values are shared, not copied: a header set found in a context and updated by
// SetContextHTTPHeaders changes for every context that carries it, so finish building a context
// before handing it to other threads.
class RequestContext {
 public:
  RequestContext() = default;

  // A context derived from this one that carries `value` under `key`.
  RequestContext WithValue(const ContextKey& key, std::any value) const;
  // The value under `key`, or nullptr.
  const std::any* Value(const ContextKey& key) const;

 private:
  struct Node {
    const ContextKey* key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
};

// Merges `headers` into the header set that `ctx` carries under HttpHeadersContextKey (or a new
// empty set): each name's list of values replaces the list already there. The set found in the
// context is updated in place. Returns a context derived from `ctx` carrying the resulting set.
RequestContext SetContextHTTPHeaders(const RequestContext& ctx, const HeaderMap& headers);

// The header set that `ctx` carries under HttpHeadersContextKey, or an empty set.
HeaderMap HTTPHeadersFromContext(const RequestContext& ctx);

}  // namespace plovet::gateways
