/*
 * Adapts the update controller gateway's parser to the function type the handlers take, so that
 * they need not know the gateway. Parse errors pass through unchanged.
 */
#include "server/features_reply_reader.h"

#include "gateways/updatectrl/features_reply.h"

namespace plovet::server {

FeaturesReplyParser FeaturesReplyReader() {
  return [](const std::string& body, const std::shared_ptr<const log::Logger>& logger) -> Result<FeaturesReply> {
    auto reply = gateways::updatectrl::ParseFeaturesReply(body, *logger);
    if (!reply) return Fail(reply.error());
    return FeaturesReply{std::move(reply->available), std::move(reply->erroneous)};
  };
}

}  // namespace plovet::server
