#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plovet::bench {

// The shape of the benchmark's data: `applications` applications over `policy_types` policy types,
// two contexts per policy (so about half as many policies), each policy carrying about
// `settings_bytes` of settings.
struct ScenarioShape {
  size_t applications = 1000;
  size_t policy_types = 20;
  size_t settings_bytes = 1024;
};

// The policy type of index `index` (0-based), and the base path of the component unit serving it.
std::string PolicyType(size_t index);
std::string UnitUri(const std::string& policy_type);
std::vector<std::string> PolicyTypes(const ScenarioShape& shape);

// The stand-in's scenario: a registered agent, POLM holding the applications and policies, and one
// component unit per policy type that accepts every deployment.
nlohmann::json ScenarioDocument(const ScenarioShape& shape);

}  // namespace plovet::bench
