#pragma once

#include <mutex>

#include "sim/routes.h"
#include "sim/service.h"

namespace plovet::sim {

// WkrService fakes the resource service: GET /api/wkr/resources answers {"data": [...]} with the
// resources of its scenario section {"resources": [{"id": ..., "title": ...}, ...]}.
class WkrService final : public Service {
 public:
  WkrService();
  std::string Name() const override { return "wkr"; }
  std::vector<std::string> Prefixes() const override { return {"/api/wkr"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;

 private:
  Routes routes_;
  mutable std::mutex mu_;
  Json resources_;
};

}  // namespace plovet::sim
