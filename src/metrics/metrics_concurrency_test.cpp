// The metrics are written by the loop's thread, the schedule callbacks and every thread that sends
// a request, and read by the local API's threads, all at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "metrics/metrics_page.h"

namespace plovet::metrics {
namespace {

using namespace std::chrono_literals;

TEST(MetricsConcurrencyTest, WritersAndReadersMeetWithoutLosingCounts) {
  auto steps = std::make_shared<StepStats>(std::make_shared<SystemClock>());
  auto upstream = std::make_shared<UpstreamStats>(ServiceOfPath({"/u"}));
  auto api = std::make_shared<ApiStats>();
  MetricsPage page(MetricsSources{"v", [] { return true; }, steps, upstream, api, nullptr, false});
  constexpr int kRounds = 500;

  std::vector<std::thread> threads;
  // The loop and a schedule callback: steps of different kinds at the same time.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      steps->StepStarted(manager::Step::Push);
      steps->Deployment(manager::DeploymentOutcome::Deployed);
      steps->StepEnded(manager::Step::Push, Error());
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      steps->StepStarted(manager::Step::ScheduledRun);
      steps->StepEnded(manager::Step::ScheduledRun, Error("x"));
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        upstream->OnAttempt({"PUT", "/u/deployment", 204, 1ms});
        upstream->OnRetryPause("/u/deployment", 1ms);
        api->Count("/metrics", 200);
      }
    });
  }
  // Scrapes meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_NE(page.Text().find("plovet_step_runs_total"), std::string::npos);
      EXPECT_NE(steps->Json().find("\"sequence\""), std::string::npos);
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(steps->Snapshot(manager::Step::Push).runs, kRounds + 0u);
  EXPECT_EQ(steps->Snapshot(manager::Step::ScheduledRun).failures, kRounds + 0u);
  EXPECT_EQ(steps->Deployments(manager::DeploymentOutcome::Deployed), kRounds + 0u);
  EXPECT_EQ(steps->Sequence(), 4u * kRounds);
  EXPECT_EQ(upstream->Requests("units", "204"), 2u * kRounds);
  EXPECT_EQ(upstream->Retries("units"), 2u * kRounds);
  EXPECT_EQ(api->Requests("/metrics", 200), 2u * kRounds);
}

}  // namespace
}  // namespace plovet::metrics
