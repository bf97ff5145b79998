#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "gateways/request_context.h"
#include "gateways/transport.h"

namespace plovet::gateways::scriptrepo {

// The guid of a script to delete is empty.
const Error& ErrScriptGUIDNotSpecified();

// ScriptRepository is what the dependency cache needs of the script executor. The request
// context's header set (e.g. X-Proxy-ForceRoute) is sent with every request.
class ScriptRepository {
 public:
  virtual ~ScriptRepository() = default;
  // Fetches the scripts into the local personal repository.
  virtual Error SyncScripts(const RequestContext& ctx, const std::vector<std::string>& guids) = 0;
  virtual Error DeleteScriptByID(const RequestContext& ctx, const std::string& guid) = 0;
};

// Client is the script repository gateway. Every operation is one attempt (DoRequest: no retry,
// no token renewal); statuses below 400 are success. Keeps no state between calls; safe for
// concurrent use.
class Client final : public ScriptRepository {
 public:
  // `baseURL` is the base path of the service; only its path is used.
  Client(std::string baseURL, std::shared_ptr<Transport> httpClient);

  Error SyncScripts(const RequestContext& ctx, const std::vector<std::string>& guids) override;
  Error DeleteScriptByID(const RequestContext& ctx, const std::string& guid) override;

 private:
  std::string BaseURL_;
  std::shared_ptr<Transport> HTTPClient_;
};

// The base path of the script executor.
inline constexpr char kScriptExecutorBasePath[] = "/api/skrivo-executor/v1";

}  // namespace plovet::gateways::scriptrepo
