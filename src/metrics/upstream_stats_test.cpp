/*
 * Checks the path classifier on its own, then feeds a few attempts and one retry pause into the
 * statistics and compares both the getters and the written text.
 */
#include "metrics/upstream_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plovet::metrics {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(ServiceOfPathTest, NamesTheServiceByItsBasePath) {
  // One base is given without a trailing slash and one with it, to show that both forms match
  // alike; "/api/backup/v1" must match although its base ends in a slash.
  const ServiceOfPath serviceOf({"/api/firewall/v1", "/api/backup/v1/"});
  struct Case {
    const char* path;
    const char* service;
  };
  for (const Case& c : {
           Case{"/api/policy_management/v2/applications?offset=0", "policy_manager"},
           Case{"/api/policy_management/v4/applications/agent_statuses", "policy_manager"},
           Case{"/api/firewall/v1/deployment", "units"},
           Case{"/api/backup/v1", "units"},
           Case{"/api/firewall/v10/deployment", "other"},  // not under a unit's base path
           Case{"/api/update-controller/v1/ls_features", "update_controller"},
           Case{"/api/credentials_store/v3/credentials/x", "credentials_store"},
           Case{"/api/skrivo-executor/v1/scripts/a", "script_repository"},
           Case{"/api/scheduler/schedules", "scheduler"},
           Case{"/api/task_manager/v2/tasks", "task_manager"},
           Case{"/api/agent/v1/registration", "agent_core"},
           Case{"/api/wkr/resources", "resources"},
           Case{"/elsewhere", "other"},
       }) {
    // The path is added to the failure message because the cases share this one line.
    EXPECT_EQ(serviceOf(c.path), c.service) << c.path;
  }
}

TEST(UpstreamStatsTest, CountsAttemptsByServiceAndAnswerAndRetriesByService) {
  UpstreamStats stats(ServiceOfPath({"/api/firewall/v1"}));
  stats.OnAttempt({"PUT", "/api/firewall/v1/deployment", 400, 20ms});
  // Status 0 is an attempt without an answer, expected under the code "transport"; its 3 s also go
  // into the histogram of "units".
  stats.OnAttempt({"PUT", "/api/firewall/v1/deployment", 0, 3s});
  stats.OnRetryPause("/api/firewall/v1/deployment", 1s);
  stats.OnAttempt({"GET", "/api/policy_management/v2/applications", 200, 2ms});

  EXPECT_EQ(stats.Requests("units", "400"), 1u);
  EXPECT_EQ(stats.Requests("units", "transport"), 1u);
  EXPECT_EQ(stats.Requests("policy_manager", "200"), 1u);
  EXPECT_EQ(stats.Retries("units"), 1u);
  // A service with attempts but no pause must stay at 0, so attempts alone do not count as
  // retries.
  EXPECT_EQ(stats.Retries("policy_manager"), 0u);

  TextWriter out;
  stats.WriteText(out);
  EXPECT_THAT(out.Text(), HasSubstr("plovet_upstream_requests_total{service=\"units\",code=\"transport\"} 1\n"));
  // Only the 20 ms attempt (0.02 s) fits under the 0.025 s bound; the 3 s one does not, hence 1
  // here but 2 in the total count below.
  EXPECT_THAT(out.Text(),
              HasSubstr("plovet_upstream_request_duration_seconds_bucket{service=\"units\",le=\"0.025\"} 1\n"));
  EXPECT_THAT(out.Text(), HasSubstr("plovet_upstream_request_duration_seconds_count{service=\"units\"} 2\n"));
  // Services without attempts still have their histogram and retry count.
  EXPECT_THAT(out.Text(), HasSubstr("plovet_upstream_request_duration_seconds_count{service=\"task_manager\"} 0\n"));
  EXPECT_THAT(out.Text(), HasSubstr("plovet_upstream_retries_total{service=\"units\"} 1\n"));
}

}  // namespace
}  // namespace plovet::metrics
