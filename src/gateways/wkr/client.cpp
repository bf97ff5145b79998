/*
 * Fetches the machine's resource through the retrying transport and caches it. GetWKRResource
 * answers from the cache when it may; otherwise it sends the GET, decodes the body with the two
 * Decode functions and stores the first entry.
 */
#include "gateways/wkr/client.h"

#include <fmt/format.h>

#include "base/bounded_text.h"
#include "gateways/json_codec.h"

namespace plovet::gateways::wkr {

namespace {
constexpr const char* kResourcesPath = "/api/wkr/resources";
}  // namespace

Error Decode(const jsoncodec::Json& j, Resource& out, std::string_view) {
  return jsoncodec::ObjectReader(j, "Resource").Field("id", out.ID).Field("title", out.Title).Finish();
}

Error Decode(const jsoncodec::Json& j, GetWKRResourcesResponse& out, std::string_view) {
  return jsoncodec::ObjectReader(j, "GetWKRResourcesResponse").Field("data", out.Data).Finish();
}

Client::Client(std::shared_ptr<RetryableTransport> orvaneClient, std::shared_ptr<const log::Logger> logger)
    : orvaneClient_(std::move(orvaneClient)), logger_(logger ? std::move(logger) : log::Logger::Discard()) {}

Result<Resource> Client::GetWKRResource(bool force) {
  std::lock_guard lock(wkrResourceMux_);
  // Returns a copy made under the lock, so a later forced call cannot change what the caller
  // holds.
  if (wkrResource_ && !force) return *wkrResource_;

  Response response = orvaneClient_->DoRetryableRequest("GET", kResourcesPath, std::nullopt, {});
  if (response.error) return Fail(response.error);
  if (response.status != 200) {
    return Fail(Error(fmt::format("got {} while getting WKR resource on \"{}\". Response: {}", response.status,
                                  kResourcesPath, BoundedText(response.body))));
  }
  // Decoding goes into a local and the cache is assigned last, so each failure above that point
  // leaves the earlier resource in place.
  GetWKRResourcesResponse decoded;
  if (Error err = jsoncodec::Unmarshal(response.body, decoded)) return Fail(err);
  if (decoded.Data.empty()) return Fail(Error("no resource was returned"));
  // Further entries are ignored: a reply with r1 and r2 caches r1.
  wkrResource_ = decoded.Data.front();
  return *wkrResource_;
}

}  // namespace plovet::gateways::wkr
