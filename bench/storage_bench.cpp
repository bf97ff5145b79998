// The storage writes of a first synchronisation: inserting an application row, and updating its
// status as the push and the report do. The database sits on the disk of the current directory.
#include <benchmark/benchmark.h>

#include "bench/bench_dir.h"
#include "bench/scenario_writer.h"
#include "log/logger.h"
#include "model/application.h"
#include "storage/migrate.h"

namespace plovet::bench {
namespace {

// The scenario is generated once and copied per call. Only the application and context ids change
// with `number`, so the policy id is the same in all of them.
model::Application BenchApplication(size_t number) {
  static const nlohmann::json doc = ScenarioDocument(ScenarioShape{.applications = 1})["services"]["polm"]["applications"][0];
  nlohmann::json copy = doc;
  copy["id"] = "app-" + std::to_string(number);
  copy["context"]["id"] = "ctx-" + std::to_string(number);
  return model::NewApplicationFromJSON(copy.dump()).value();
}

// Each call of the function starts from an empty directory, and the table grows as the iterations
// go on.
void BM_StorageInsertApplication(benchmark::State& state) {
  BenchDir dir("insert");
  auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
  if (!db) return state.SkipWithError(db.error().message().c_str());
  size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Building the document and parsing it is kept out of the timing. `next` gives each iteration
    // its own id: app-0, app-1 and so on.
    model::Application app = BenchApplication(next++);
    state.ResumeTiming();
    if (Error err = (*db)->AddApplication(app)) return state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_StorageInsertApplication)->Unit(benchmark::kMicrosecond);

void BM_StorageUpdateApplication(benchmark::State& state) {
  BenchDir dir("update");
  auto db = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
  if (!db) return state.SkipWithError(db.error().message().c_str());
  model::Application app = BenchApplication(0);
  // The row has to exist before the loop can update it.
  if (Error err = (*db)->AddApplication(app)) return state.SkipWithError(err.message().c_str());
  bool deployed = false;
  for (auto _ : state) {
    // Flipping the status makes each update change the row: Deployed on the first pass, Completed
    // on the second, then Deployed again.
    deployed = !deployed;
    app.Status = deployed ? model::ApplicationStatus::Deployed : model::ApplicationStatus::Completed;
    app.EverDeployed = true;
    if (Error err = (*db)->UpdateApplication(app)) return state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_StorageUpdateApplication)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plovet::bench
