#include "deps/dependency_cacher.h"

namespace plovet::deps {

gateways::RequestContext WithForceRoute(const gateways::RequestContext& ctx, const std::string& route) {
  // SetContextHTTPHeaders updates a set it finds in place; a private copy keeps the caller's set
  // and the other tasks' sets untouched.
  gateways::RequestContext own =
      ctx.WithValue(gateways::HttpHeadersContextKey, std::make_shared<HeaderMap>(gateways::HTTPHeadersFromContext(ctx)));
  HeaderMap route_header;
  SetHeader(route_header, "X-Proxy-ForceRoute", route);
  return gateways::SetContextHTTPHeaders(own, route_header);
}

}  // namespace plovet::deps
