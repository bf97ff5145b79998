#pragma once

#include <memory>
#include <string>

#include "orvane/http_client.h"

namespace plovet::orvane {

// Backend says how one agent core client reaches the daemon: the base address
// ("http://localhost"), the REST prefix ("/api/agent/v1"), the HTTP client that carries the
// requests, the Authorization value ("Bearer <token>"; empty sends none) and the unit name sent
// as X-Unit-Name. Immutable after construction; safe to share between threads.
class Backend {
 public:
  Backend(std::string addr, std::string apiBase, std::shared_ptr<ipc::HttpClient> cl, std::string auth = {},
          std::string userAgent = {})
      : addr_(std::move(addr)),
        apiBase_(std::move(apiBase)),
        cl_(std::move(cl)),
        auth_(std::move(auth)),
        userAgent_(std::move(userAgent)) {}

  const std::string& addr() const { return addr_; }
  const std::string& apiBase() const { return apiBase_; }
  const std::shared_ptr<ipc::HttpClient>& cl() const { return cl_; }
  const std::string& auth() const { return auth_; }
  const std::string& userAgent() const { return userAgent_; }

 private:
  std::string addr_;
  std::string apiBase_;
  std::shared_ptr<ipc::HttpClient> cl_;
  std::string auth_;
  std::string userAgent_;
};

}  // namespace plovet::orvane
