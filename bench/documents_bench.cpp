// Parsing the documents that every pull receives: one application and one policy of the
// benchmark's shape (about 1 KB of settings).
#include <benchmark/benchmark.h>

#include "bench/scenario_writer.h"
#include "model/application.h"
#include "model/policy.h"

namespace plovet::bench {
namespace {

const nlohmann::json& SmallScenario() {
  static const nlohmann::json scenario = ScenarioDocument(ScenarioShape{.applications = 2});
  return scenario;
}

void BM_ParseApplication(benchmark::State& state) {
  const std::string doc = SmallScenario()["services"]["polm"]["applications"][0].dump();
  for (auto _ : state) {
    auto app = model::NewApplicationFromJSON(doc);
    if (!app) state.SkipWithError(app.error().message().c_str());
    benchmark::DoNotOptimize(app);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseApplication);

void BM_ParsePolicy(benchmark::State& state) {
  const std::string doc = SmallScenario()["services"]["polm"]["policies"][0].dump();
  for (auto _ : state) {
    auto policy = model::NewPolicyFromJSON(doc);
    if (!policy) state.SkipWithError(policy.error().message().c_str());
    benchmark::DoNotOptimize(policy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParsePolicy);

// Comparing a stored policy with the one POLM sent again, unchanged (done for policies on pulls).
void BM_ComparePolicies(benchmark::State& state) {
  const std::string doc = SmallScenario()["services"]["polm"]["policies"][0].dump();
  const model::Policy stored = model::NewPolicyFromJSON(doc).value();
  const model::Policy fetched = model::NewPolicyFromJSON(doc).value();
  for (auto _ : state) {
    auto equal = stored.Equal(fetched);
    if (!equal || !*equal) state.SkipWithError("an unchanged policy compared unequal");
    benchmark::DoNotOptimize(equal);
  }
}
BENCHMARK(BM_ComparePolicies);

}  // namespace
}  // namespace plovet::bench
