#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gateways/transport.h"
#include "log/logger.h"

namespace plovet::gateways::wkr {

// The resource that stands for this machine in the managed-machine resource service.
struct Resource {
  std::string ID;     // id
  std::string Title;  // title
};

struct GetWKRResourcesResponse {
  std::vector<Resource> Data;  // data
};

// ResourceClient gives the machine's resource; the interface the manager and the scoring loop use.
class ResourceClient {
 public:
  virtual ~ResourceClient() = default;
  // The cached resource unless `force` or nothing is cached yet; then asks the service.
  virtual Result<Resource> GetWKRResource(bool force) = 0;
};

// Client is the resource gateway. It asks the service once and keeps the resource; a forced call
// asks again and replaces it on success. Safe for concurrent use: one mutex serialises the whole
// operation, so concurrent callers wait for the request in flight and then see its result.
class Client final : public ResourceClient {
 public:
  Client(std::shared_ptr<RetryableTransport> orvaneClient, std::shared_ptr<const log::Logger> logger);

  Result<Resource> GetWKRResource(bool force) override;

 private:
  std::shared_ptr<RetryableTransport> orvaneClient_;
  std::shared_ptr<const log::Logger> logger_;
  std::mutex wkrResourceMux_;
  std::optional<Resource> wkrResource_;  // guarded by wkrResourceMux_
};

}  // namespace plovet::gateways::wkr
