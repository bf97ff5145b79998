/*
 * Sends the two script requests, sync and delete, through the shared transport. Each method builds
 * path and body, makes one DoRequest with the context's headers, and turns the reply into an Error
 * that is empty on success.
 */
#include "gateways/scriptrepo/client.h"

#include "base/bounded_text.h"
#include "base/path.h"
#include "base/query.h"
#include "gateways/json_codec.h"

namespace plovet::gateways::scriptrepo {

const Error& ErrScriptGUIDNotSpecified() {
  static const Error err("scriptGUID is not specified");
  return err;
}

Client::Client(std::string baseURL, std::shared_ptr<Transport> httpClient)
    : BaseURL_(std::move(baseURL)), HTTPClient_(std::move(httpClient)) {}

Error Client::SyncScripts(const RequestContext& ctx, const std::vector<std::string>& guids) {
  // Starts as null and becomes an array with the first push_back, so an empty `guids` is sent as
  // {"items":null}, not as an empty array.
  jsoncodec::OrderedJson items = nullptr;
  for (const auto& guid : guids) items.push_back(jsoncodec::OrderedJson{{"guid", guid}});
  jsoncodec::OrderedJson body;
  body["items"] = std::move(items);
  Response reply = HTTPClient_->DoRequest("POST", JoinPath({URLPath(BaseURL_), "scripts:sync"}),
                                          jsoncodec::Dump(body), HTTPHeadersFromContext(ctx));
  // Must come before the status check: a transport failure may carry status -1, which would pass
  // as success below.
  if (reply.error) return Error::Wrap("failed to sync scripts " + reply.error.message(), reply.error);
  if (reply.status >= 400) {
    return Error("sync script failed with code " + std::to_string(reply.status) + " response: " + BoundedText(reply.body));
  }
  return {};
}

Error Client::DeleteScriptByID(const RequestContext& ctx, const std::string& guid) {
  if (guid.empty()) return ErrScriptGUIDNotSpecified();
  // The guid travels in the query and needs escaping: "S 9&x" becomes guid=S+9%26x.
  const std::string path = JoinPath({URLPath(BaseURL_), "repositories/personal/scripts"}) + "?" +
                           EncodeQuery({{"guid", guid}});
  Response reply = HTTPClient_->DoRequest("DELETE", path, std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) return Error::Wrap("failed to delete script err: " + reply.error.message(), reply.error);
  if (reply.status >= 400) {
    return Error("delete script failed with code: " + std::to_string(reply.status) + " response: " + BoundedText(reply.body));
  }
  return {};
}

}  // namespace plovet::gateways::scriptrepo
