#pragma once

#include <mutex>
#include <set>
#include <string>

#include "sim/service.h"

namespace plovet::sim {

// ScriptExecutorService fakes the script executor under /api/skrivo-executor/v1: POST
// /scripts:sync {"items":[{"guid"}]} fetches the scripts into the personal repository (200),
// DELETE /repositories/personal/scripts?guid=G removes one (204, also when it is not there; 400
// without a guid). Scenario section: {"repository": [guid, ...]} (the starting contents) and
// {"unknown": [guid, ...]} (scripts the cloud does not have: a sync naming one answers 404 and
// fetches nothing).
class ScriptExecutorService final : public Service {
 public:
  std::string Name() const override { return "script_executor"; }
  std::vector<std::string> Prefixes() const override { return {"/api/skrivo-executor/v1"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;

  // The guids in the personal repository, sorted.
  std::set<std::string> Repository() const;
  // {"repository": [guid, ...]}.
  Json State() const override;

 private:
  mutable std::mutex mu_;
  std::set<std::string> repository_;
  std::set<std::string> unknown_;
};

}  // namespace plovet::sim
