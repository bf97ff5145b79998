// Logging on the pull's path: a record below the configured level (which should cost next to
// nothing, fields included) and the one Info record that every unchanged application gets.
#include <benchmark/benchmark.h>

#include "bench/scenario_writer.h"
#include "log/logger.h"
#include "manager/difference.h"
#include "model/application.h"

namespace plovet::bench {
namespace {

// Counts what it is given and keeps nothing, so only the logger's own work is measured.
class CountingSink final : public log::Sink {
 public:
  void Write(std::string_view line) override { bytes += line.size(); }
  size_t bytes = 0;
};

std::shared_ptr<log::Logger> InfoLogger(std::shared_ptr<CountingSink> sink) {
  return std::make_shared<log::Logger>(std::move(sink), log::Format::Json, log::Level::Info, "plovet");
}

std::vector<model::Application> Applications(size_t count) {
  std::vector<model::Application> apps;
  const nlohmann::json scenario = ScenarioDocument(ScenarioShape{.applications = count});
  for (const auto& doc : scenario["services"]["polm"]["applications"]) {
    apps.push_back(model::NewApplicationFromJSON(doc.dump()).value());
  }
  return apps;
}

void BM_LogBelowLevel(benchmark::State& state) {
  auto sink = std::make_shared<CountingSink>();
  auto logger = InfoLogger(sink);
  const model::Application app = Applications(1)[0];
  for (auto _ : state) {
    logger->Debug("[updateApps] Application checked", {log::Str("app_id", app.ID), log::Str("policy_id", app.PolicyID)});
  }
  if (sink->bytes != 0) state.SkipWithError("a record below the level was written");
}
BENCHMARK(BM_LogBelowLevel);

// A record below the level whose field lists N applications, built the way the pull's callers
// build it: what the record costs when the field is built before the level is checked.
void BM_LogBelowLevelWithApplicationList(benchmark::State& state) {
  auto sink = std::make_shared<CountingSink>();
  auto logger = InfoLogger(sink);
  const std::vector<model::Application> apps = Applications(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    logger->Debug("Pull: Local applications", {log::Int("count", static_cast<int64_t>(apps.size())),
                                                log::Json("apps", manager::ApplicationsLogForm(apps))});
  }
  if (sink->bytes != 0) state.SkipWithError("a record below the level was written");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogBelowLevelWithApplicationList)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The Info record of one unchanged application, written (to a sink that only counts).
void BM_LogUnchangedApplicationRecord(benchmark::State& state) {
  auto sink = std::make_shared<CountingSink>();
  auto logger = InfoLogger(sink);
  const model::Application app = Applications(1)[0];
  for (auto _ : state) {
    logger->Info("[updateApps] Application not changed", {log::Str("application", app.String())});
  }
  state.SetBytesProcessed(static_cast<int64_t>(sink->bytes));
}
BENCHMARK(BM_LogUnchangedApplicationRecord);

}  // namespace
}  // namespace plovet::bench
