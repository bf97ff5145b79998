// The work of one metrics request at 20,000 stored applications: rendering the whole page from the
// kept counts (what the route does), and the grouped count that refreshes the application counts
// after each step. The database sits on the disk of the current directory.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/clock.h"
#include "bench/bench_dir.h"
#include "log/logger.h"
#include "metrics/metrics_page.h"
#include "model/application.h"
#include "storage/migrate.h"

namespace plovet::bench {
namespace {

constexpr int kApplications = 20000;

// The number alone fixes every field, so ids and contexts never repeat while policies are shared:
// 57 gives app-57, ctx-57 and pol-7, and 20,000 applications put 400 on each of 50 policies. The
// ids must be set before JSON, which is assembled from them.
model::Application Stored(int number) {
  model::Application app;
  app.ID = "app-" + std::to_string(number);
  app.ContextID = "ctx-" + std::to_string(number);
  app.PolicyID = "pol-" + std::to_string(number % 50);
  app.PolicyType = "policy.bench";
  app.JSON = R"({"id":")" + app.ID + R"(","context":{"id":")" + app.ContextID + R"("},"policy":{"id":")" +
             app.PolicyID + R"(","type":"policy.bench"},"enabled":true,"sequenceId":1})";
  // Multiples of ten, 0 included, end with an error: 2,000 of the 20,000 rows, so the grouped
  // count has more than one status to group.
  app.Status = number % 10 == 0 ? model::ApplicationStatus::CompletedWithError : model::ApplicationStatus::Completed;
  return app;
}

// A service that has run for a while: every step, service and route has samples.
struct Service {
  // Declared first so that it is destroyed last: the members below drop their hold on the database
  // before the directory is removed.
  BenchDir dir{"metrics"};
  std::shared_ptr<storage::Sqlite> db;
  std::shared_ptr<metrics::StepStats> steps = std::make_shared<metrics::StepStats>(std::make_shared<SystemClock>());
  std::shared_ptr<metrics::UpstreamStats> upstream =
      std::make_shared<metrics::UpstreamStats>(metrics::ServiceOfPath({"/api/backup/v1", "/api/firewall/v1"}));
  std::shared_ptr<metrics::ApiStats> api = std::make_shared<metrics::ApiStats>();
  std::shared_ptr<metrics::ApplicationCounts> counts;
  std::unique_ptr<metrics::MetricsPage> page;
  std::string error;

  // A failure is kept in `error`, since a constructor returns nothing. An early return leaves
  // `counts` and `page` null, so callers must check `error` before using either.
  Service() {
    auto opened = storage::Init(dir.File("plovet.db"), log::Logger::Discard());
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = *opened;
    for (int i = 0; i < kApplications; ++i) {
      if (Error err = db->AddApplication(Stored(i))) {
        error = err.message();
        return;
      }
    }
    for (manager::Step step : manager::kAllSteps) {
      // Runs 0 and 1 succeed and run 2 fails, which gives each step both outcomes.
      for (int run = 0; run < 3; ++run) {
        steps->StepStarted(step);
        steps->StepEnded(step, run == 2 ? Error("failed") : Error());
      }
    }
    for (const char* path :
         {"/api/policy_management/v2/applications", "/api/backup/v1/deployment", "/api/firewall/v1/deployment",
          "/api/update-controller/v1/ls_features", "/api/credentials_store/v3/x", "/api/agent/v1/registration"}) {
      // Six paths with five statuses each make 30 attempts, plus one retry pause per path.
      for (int status : {200, 204, 400, 500, 0}) {
        upstream->OnAttempt({"GET", path, status, std::chrono::milliseconds(3)});
      }
      upstream->OnRetryPause(path, std::chrono::seconds(1));
    }
    for (const char* route : {"/healthz", "/metrics", "/steps", "/applications/sync", "/run", "other"}) {
      api->Count(route, 200);
      api->Count(route, 503);
    }
    // The counts are refreshed only after the rows are in, because rendering the page does not
    // recount them.
    counts = std::make_shared<metrics::ApplicationCounts>(db);
    if (Error err = counts->Refresh()) error = err.message();
    page = std::make_unique<metrics::MetricsPage>(
        metrics::MetricsSources{"1.17.0.242", [] { return true; }, steps, upstream, api, counts, true});
  }
};

// Built on the first call and shared by both benchmarks, so the 20,000 inserts happen once and
// outside the timed loops.
Service& TheService() {
  static Service service;
  return service;
}

void BM_MetricsPageAt20kApplications(benchmark::State& state) {
  Service& service = TheService();
  if (!service.error.empty()) return state.SkipWithError(service.error.c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = service.page->Text();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size of the last page rendered, not a sum over iterations.
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsPageAt20kApplications)->Unit(benchmark::kMicrosecond);

void BM_ApplicationRecountAt20kApplications(benchmark::State& state) {
  Service& service = TheService();
  if (!service.error.empty()) return state.SkipWithError(service.error.c_str());
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, hence the return.
    if (Error err = service.counts->Refresh()) return state.SkipWithError(err.message().c_str());
  }
}
BENCHMARK(BM_ApplicationRecountAt20kApplications)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plovet::bench
