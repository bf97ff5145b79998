// The example configuration installed as /etc/plovet/plovet.yaml must load as it is and start a service.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "config/inspect.h"

namespace plovet::config {
namespace {

using namespace std::chrono_literals;

TEST(ExampleConfigTest, LoadsAsInstalledAndPassesTheServiceChecks) {
  const EnvLookup env = [](std::string_view name) {
    return name == "AGENT_UNIT_LOG_DIR" ? std::string("/var/log/plovet") : std::string();
  };
  auto config = Load(PLOVET_EXAMPLE_CONFIG, env);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_FALSE(ValidateForRun(*config)) << ValidateForRun(*config).message();

  EXPECT_EQ(config->UnitName, "plovet");
  EXPECT_EQ(config->Address, "127.0.0.1");
  EXPECT_GT(config->Port, 0);
  EXPECT_EQ(config->BaseURL, "/api/plovet/v1");
  EXPECT_EQ(config->DatabaseFile, "/var/lib/plovet/plovet.db");
  EXPECT_EQ(config->OrvaneSocket, kDefaultOrvaneSocket);
  EXPECT_EQ(config->KalvetPath, kDefaultKalvetPath);
  EXPECT_EQ(config->MetricsTextfile, "");
  EXPECT_EQ(config->Log.Filename, "/var/log/plovet/plovet.log");
  EXPECT_EQ(config->Log.Type, "file");
  EXPECT_EQ(config->Log.Format, "text");
  EXPECT_TRUE(config->Log.LogLevel());
  EXPECT_FALSE(config->GardixEnabled);
  EXPECT_EQ(config->PullInterval, 5min);
  EXPECT_EQ(config->PushInterval, 30s);
  EXPECT_EQ(config->ReportInterval, 1min);
  EXPECT_EQ(config->UnitRequestTimeout, 15s);
  EXPECT_EQ(config->ServiceRequestTimeout, 60s);
  EXPECT_EQ(config->KalvetTimeout, 60s);
  EXPECT_EQ(config->POLMClient.MaxRetryCount, 5);
  EXPECT_EQ(config->POLMClient.RetryableCodes, (std::vector<int>{409, 522}));
  EXPECT_EQ(config->UnitClient.MaxRetryCount, 2);
  EXPECT_EQ(config->DeployBackoff.Intervals(), (std::vector<Duration>{2s, 4s, 8s, 16s, 32s}));
  ASSERT_EQ(config->PolicyMapping.size(), 2u);
  EXPECT_EQ(config->PolicyMapping[0].Pattern, "policy.firewall.*");
  EXPECT_EQ(config->PolicyMapping[1].Units.at(0).Uri, "/api/inventory/v1");
  EXPECT_TRUE(config->PolicyMapping[1].Units.at(0).Optional);
  EXPECT_EQ(config->ReportPolicies, (std::vector<std::string>{"policy.inventory"}));
  EXPECT_TRUE(config->LocalApiUsers.empty());
  EXPECT_FALSE(config->LocalApiAllowRemote);
  // The fleet simulator's recommendation: the first pull spread over a whole period, jittered retries.
  EXPECT_EQ(config->PullSplay, config->PullInterval);
  EXPECT_TRUE(config->RetryJitter);
  EXPECT_FALSE(config->HonorRetryAfter);
}

// The operator's check of the installed file finds nothing to warn about: every key in it is read.
TEST(ExampleConfigTest, HoldsNoKeyThatTheServiceIgnores) {
  const Inspection inspection = Inspect(PLOVET_EXAMPLE_CONFIG, [](std::string_view) { return std::string(); });
  ASSERT_TRUE(inspection.parsed);
  EXPECT_TRUE(inspection.errors.empty()) << inspection.errors.front().message();
  for (const IgnoredKey& ignored : inspection.ignoredKeys) ADD_FAILURE() << ignored.key << " at line " << ignored.line;
}

// The configuration reference names every key the service reads.
TEST(ExampleConfigTest, TheReferenceNamesEveryKey) {
  std::ifstream file(PLOVET_CONFIG_REFERENCE);
  std::stringstream text;
  text << file.rdbuf();
  ASSERT_FALSE(text.str().empty()) << PLOVET_CONFIG_REFERENCE;
  for (std::string key : KnownKeys()) {
    // A unit of policyMapping is described by its own keys.
    if (key.starts_with("policyMapping.*.")) key = key.substr(key.rfind('.') + 1);
    EXPECT_NE(text.str().find("`" + key + "`"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace plovet::config
