#pragma once

#include <mutex>
#include <vector>

#include "sim/routes.h"
#include "sim/service.h"

namespace plovet::sim {

// ScoringService fakes the scoring service under /api/cvss: POST
// /api/cvss/v1/protection/score/{platform} with a metrics document (a JSON object) answers 200 with
// the protection score of its scenario section, whose "id" is a fresh "score-N" for every answer
// (so two answers are the same score with different ids). Every metrics document is kept.
// Scenario section: {"score": {protection score...}} (default: a fixed score of 70 out of 100).
class ScoringService final : public Service {
 public:
  ScoringService();
  std::string Name() const override { return "scoring"; }
  std::vector<std::string> Prefixes() const override { return {"/api/cvss"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;

  // The metrics documents received, in order.
  std::vector<Json> Received() const;
  // {"received": [...], "score": the configured score}.
  Json State() const override;

 private:
  Routes routes_;
  mutable std::mutex mu_;
  Json score_;
  std::vector<Json> received_;
  int answered_ = 0;
};

}  // namespace plovet::sim
