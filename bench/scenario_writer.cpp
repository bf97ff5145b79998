/*
 * Generates the benchmark's data purely from a ScenarioShape, with no randomness or clock, so
 * equal shapes give equal documents. ScenarioDocument is the centre: it links applications to
 * policies by id, and policies to component units by type. PolicyType and UnitUri are the shared
 * naming rules, so a client that derives a unit path from a policy type reaches the unit that the
 * scenario declares.
 */
#include "bench/scenario_writer.h"

#include <cstdio>

namespace plovet::bench {

namespace {

// A UUID-shaped id, deterministic per kind and number, as POLM's ids are UUIDs.
std::string Uuid(unsigned kind, size_t number) {
  // Kind 0xb0 and number 3 give 000000b0-0000-4000-8000-000000000003. Different kinds keep ids
  // apart even when their numbers are equal.
  char text[64];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012zu", kind, number);
  return text;
}

// Settings of about `bytes` bytes once serialised: a list of rules with ordinary values.
nlohmann::json Settings(size_t policy, size_t bytes) {
  nlohmann::json rules = nlohmann::json::array();
  size_t size = 0;
  // The extra byte stands for the comma between rules. The loop stops once the target is reached,
  // so it overshoots by less than one rule: for policy 0 and 1024 bytes, ten rules make 996 and
  // the eleventh 1097.
  for (size_t i = 0; size < bytes; ++i) {
    nlohmann::json rule = {{"name", "rule-" + std::to_string(i)},
                           {"action", i % 3 == 0 ? "deny" : "allow"},
                           {"port", 1000 + (policy + i) % 60000},
                           {"comment", "generated rule of the benchmark scenario"}};
    size += rule.dump().size() + 1;
    rules.push_back(std::move(rule));
  }
  return nlohmann::json{{"mode", "enforce"}, {"rules", std::move(rules)}};
}

}  // namespace

// Numbers start at 1: index 0 gives policy.bench.type01.
std::string PolicyType(size_t index) {
  char text[64];
  std::snprintf(text, sizeof text, "policy.bench.type%02zu", index + 1);
  return text;
}

std::string UnitUri(const std::string& policy_type) {
  // Keeps what follows the last dot: policy.bench.type01 becomes /api/bench/type01/v1. Without a
  // dot, npos + 1 wraps to 0 and the whole name is used.
  return "/api/bench/" + policy_type.substr(policy_type.rfind('.') + 1) + "/v1";
}

std::vector<std::string> PolicyTypes(const ScenarioShape& shape) {
  std::vector<std::string> types;
  for (size_t i = 0; i < shape.policy_types; ++i) types.push_back(PolicyType(i));
  return types;
}

nlohmann::json ScenarioDocument(const ScenarioShape& shape) {
  nlohmann::json applications = nlohmann::json::array();
  nlohmann::json policies = nlohmann::json::array();
  // Rounds up, so 5 applications get 3 policies, the last with a single application.
  const size_t policy_count = (shape.applications + 1) / 2;
  const std::string contexts[2] = {Uuid(0xc0, 1), Uuid(0xc0, 2)};
  for (size_t p = 0; p < policy_count; ++p) {
    const std::string id = Uuid(0xb0, p);
    // Types are dealt out in turn, which needs policy_types to be at least 1 whenever there are
    // applications.
    const std::string type = PolicyType(p % shape.policy_types);
    policies.push_back({{"id", id},
                        {"type", type},
                        {"name", "benchmark policy " + std::to_string(p)},
                        {"tenantId", Uuid(0xe0, 1)},
                        {"origin", "benchmark"},
                        {"createdAt", "2026-01-01T00:00:00Z"},
                        {"enabled", true},
                        {"sequenceId", 1},
                        {"settings", Settings(p, shape.settings_bytes)}});
    for (size_t c = 0; c < 2 && 2 * p + c < shape.applications; ++c) {
      applications.push_back({{"id", Uuid(0xa0, 2 * p + c)},
                              {"context", {{"id", contexts[c]}, {"type", "machine"}}},
                              {"policy", {{"id", id}, {"type", type}}},
                              {"enabled", true},
                              {"sequenceId", 1},
                              {"updatedAt", "2026-01-01T00:00:00Z"}});
    }
  }
  nlohmann::json units = nlohmann::json::object();
  for (const auto& type : PolicyTypes(shape)) units[UnitUri(type)] = {{"deployment", {{"status", 204}}}};
  return nlohmann::json{{"registration", "cloud"},
                        {"localApi", {{"unit", "plovet"}, {"prefixes", {"/api/plovet/v1", "/run"}}}},
                        {"services",
                         {{"polm", {{"applications", std::move(applications)}, {"policies", std::move(policies)}}},
                          {"componentUnits", std::move(units)}}}};
}

}  // namespace plovet::bench
