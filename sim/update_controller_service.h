#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/service.h"

namespace plovet::sim {

// UpdateControllerService fakes the update controller under /api/update-controller/v1. Both
// POST /ls_features and POST /invalidate_features take {"added","removed","current"}.
// By default it keeps a set of installed features: a request that adds features not installed yet
// installs them and answers 202 with a features reply naming every added feature ("installed",
// or "failed" with an error for the features the scenario lists as failing); otherwise it removes
// the removed features and answers 204. An invalidation records the current list and answers 204.
// Scenario section:
//   {"installed": [name, ...], "failing": [name, ...],
//    "lsFeatures": {"status": 503, "body": ...}, "invalidateFeatures": {"status": 409}}
// where "lsFeatures" and "invalidateFeatures" fix the answer of that path (a text body as it is,
// anything else as JSON; no state changes then).
class UpdateControllerService final : public Service {
 public:
  // An answer the scenario fixes for one path.
  struct FixedAnswer {
    int status = 0;
    Json body;
  };

  std::string Name() const override { return "update_controller"; }
  std::vector<std::string> Prefixes() const override { return {"/api/update-controller/v1"}; }
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;

  std::set<std::string> Installed() const;
  // The "current" list of the last invalidation, if one arrived.
  std::optional<Json> LastInvalidation() const;
  // {"installed": [...], "lastInvalidation": current list or null}.
  Json State() const override;

 private:
  net::Response changeFeatures(const Json& request);

  mutable std::mutex mu_;
  std::set<std::string> installed_;
  std::set<std::string> failing_;
  std::optional<FixedAnswer> lsFeatures_;
  std::optional<FixedAnswer> invalidateFeatures_;
  std::optional<Json> lastInvalidation_;
};

}  // namespace plovet::sim
