/*
 * Checks how a YAML file becomes a Config: which keys are read, which defaults fill the gaps and
 * which error texts come back. The fixture writes documents into a temporary directory and passes
 * their path to Load with a fake environment, so the results do not depend on the variables of the
 * machine. The last tests call GetLogFilepath, DeployBackoff and ValidateForRun directly, without
 * a file. Loading and validating are separate steps: Load accepts a file that sets no intervals
 * and leaves them at 0s, while ValidateForRun refuses such periods.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "base/pattern.h"
#include "testing/fakes.h"

namespace plovet::config {
namespace {

using namespace std::chrono_literals;

// The lambda owns the map, so the lookup stays usable after the argument is gone. A name that is
// not in the map gives an empty string, so an unset variable and an empty one look the same to the
// code under test.
EnvLookup Env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  };
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by another.
class LoadTest : public ::testing::Test {
 protected:
  // The stream is a temporary: it is flushed and closed at the end of its statement, before the
  // caller loads the file. A second call with the same name replaces the earlier content, which
  // lets one test load several documents in turn.
  std::string Write(const std::string& yaml, const std::string& name = "plovet.yaml") {
    std::string path = dir_.File(name);
    std::ofstream(path) << yaml;
    return path;
  }
  // The environment is empty here, so no log directory is set. A test that needs the path for an
  // error text, or a variable, calls Write and Load itself.
  Result<Config> LoadYaml(const std::string& yaml) { return Load(Write(yaml), Env({})); }

  testing::TempDir dir_;
};

// The values differ from the defaults, so a key that was not read would show up. The last two
// keys, one in the wrong case and one unknown, must neither fail the load nor change UnitName.
// History, metrics and pacing keys have tests of their own below.
TEST_F(LoadTest, ReadsEveryKey) {
  const std::string path = Write(R"(
unitName: alpha
address: 127.0.0.1
port: 8181
baseUrl: /api/plovet/v1
databaseFile: /var/lib/plovet/plovet.db
log:
  type: file
  level: debug
  format: json
  fileName: /tmp/x.log
  maxSize: 10
  maxAge: 7
  maxBackups: 3
  compress: true
gardixEnabled: true
syncBackoffIntervals: [1000000000, 5s, 0]
pullInterval: 30s
pushInterval: 1m30s
reportInterval: 500ms
delayToRevoke: 1.5h
metricCollectingInterval: 2h45m
unitRequestTimeout: 20s
serviceRequestTimeout: 45s
polmClient:
  maxRetryCount: 7
  backoffInterval: 3s
  forceCloudPOLM: true
  retryableCodes: [500, 503]
unitClient:
  maxRetryCount: 2
  backoffInterval: 4s
deployBackoff:
  initialInterval: 3s
  ceiling: 40s
policyMapping:
  policy.zeta:
    - uri: /units/z
  policy.*:
    - uri: /units/a
      optional: true
    - uri: /units/b
schedulePolicies: [policy.scan*]
reportPolicies: [policy.report]
singleTryPolicies: [policy.once, policy.twice]
orvaneSocket: /tmp/orvane.sock
kalvetPath: /tmp/kalvet
kalvetTimeout: 2m
localApiUsers: [agent, "1001"]
localApiAllowRemote: true
UnitName: ignored-because-keys-are-case-sensitive
unknownKey: ignored
)");
  auto loaded = Load(path, Env({{"AGENT_UNIT_LOG_DIR", "/var/log/u"}}));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const Config& c = *loaded;
  EXPECT_EQ(c.UnitName, "alpha");
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, 8181);
  EXPECT_EQ(c.BaseURL, "/api/plovet/v1");
  EXPECT_EQ(c.DatabaseFile, "/var/lib/plovet/plovet.db");
  EXPECT_EQ(c.Log.Type, "file");
  EXPECT_EQ(c.Log.Level, "debug");
  EXPECT_EQ(c.Log.Format, "json");
  // The fileName of the document, /tmp/x.log, does not survive: the path is derived from the log
  // directory and the unit name, here /var/log/u and alpha.
  EXPECT_EQ(c.Log.Filename, "/var/log/u/alpha.log");
  EXPECT_EQ(c.Log.MaxSize, 10);
  EXPECT_EQ(c.Log.MaxAge, 7);
  EXPECT_EQ(c.Log.MaxBackups, 3);
  EXPECT_TRUE(c.Log.Compress);
  EXPECT_TRUE(c.GardixEnabled);
  // One list mixes the accepted forms: the bare number 1000000000 counts nanoseconds and gives 1s,
  // 5s is a duration text, and 0 needs no unit.
  EXPECT_EQ(c.SyncBackoffIntervals, (std::vector<Duration>{1s, 5s, 0s}));
  EXPECT_EQ(c.PullInterval, 30s);
  EXPECT_EQ(c.PushInterval, 90s);
  EXPECT_EQ(c.ReportInterval, 500ms);
  // Fractions are accepted: 1.5h is 90 minutes.
  EXPECT_EQ(c.DelayToRevoke, 90min);
  EXPECT_EQ(c.MetricCollectingInterval, 2h + 45min);
  EXPECT_EQ(c.UnitRequestTimeout, 20s);
  EXPECT_EQ(c.ServiceRequestTimeout, 45s);
  EXPECT_EQ(c.POLMClient.MaxRetryCount, 7);
  EXPECT_EQ(c.POLMClient.BackoffInterval, 3s);
  EXPECT_TRUE(c.POLMClient.ForceCloudPOLM);
  EXPECT_EQ(c.POLMClient.RetryableCodes, (std::vector<int>{500, 503}));
  EXPECT_EQ(c.UnitClient.MaxRetryCount, 2);
  EXPECT_EQ(c.UnitClient.BackoffInterval, 4s);
  EXPECT_EQ(c.DeployBackoff.InitialInterval, 3s);
  EXPECT_EQ(c.DeployBackoff.Ceiling, 40s);
  // ASSERT stops the test here if the size is wrong; going on would index past the end of the
  // vector.
  ASSERT_EQ(c.PolicyMapping.size(), 2u);
  EXPECT_EQ(c.PolicyMapping[0].Pattern, "policy.zeta");  // file order, not sorted
  ASSERT_EQ(c.PolicyMapping[0].Units.size(), 1u);
  EXPECT_EQ(c.PolicyMapping[0].Units[0].Uri, "/units/z");
  EXPECT_FALSE(c.PolicyMapping[0].Units[0].Optional);
  EXPECT_EQ(c.PolicyMapping[1].Pattern, "policy.*");
  ASSERT_EQ(c.PolicyMapping[1].Units.size(), 2u);
  EXPECT_EQ(c.PolicyMapping[1].Units[0].Uri, "/units/a");
  EXPECT_TRUE(c.PolicyMapping[1].Units[0].Optional);
  EXPECT_EQ(c.PolicyMapping[1].Units[1].Uri, "/units/b");
  EXPECT_EQ(c.SchedulePolicies, (std::vector<std::string>{"policy.scan*"}));
  EXPECT_EQ(c.ReportPolicies, (std::vector<std::string>{"policy.report"}));
  EXPECT_EQ(c.SingleTryPolicies, (std::vector<std::string>{"policy.once", "policy.twice"}));
  EXPECT_EQ(c.ConfigPath, path);
  EXPECT_EQ(c.OrvaneSocket, "/tmp/orvane.sock");
  EXPECT_EQ(c.KalvetPath, "/tmp/kalvet");
  EXPECT_EQ(c.KalvetTimeout, 2min);
  EXPECT_EQ(c.LocalApiUsers, (std::vector<std::string>{"agent", "1001"}));
  EXPECT_TRUE(c.LocalApiAllowRemote);
}

// Not every missing key has a default. PullInterval and DelayToRevoke stay at 0s and the sync list
// stays empty, so a minimal file loads but does not yet pass ValidateForRun.
TEST_F(LoadTest, FillsDefaultsForAMinimalFile) {
  auto loaded = LoadYaml("unitName: alpha\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const Config& c = *loaded;
  EXPECT_EQ(c.UnitRequestTimeout, 15s);
  EXPECT_EQ(c.ServiceRequestTimeout, 60s);
  EXPECT_EQ(c.POLMClient.MaxRetryCount, 5);
  EXPECT_EQ(c.POLMClient.BackoffInterval, 1s);
  EXPECT_FALSE(c.POLMClient.ForceCloudPOLM);
  EXPECT_EQ(c.POLMClient.RetryableCodes, (std::vector<int>{409, 522}));
  EXPECT_EQ(c.UnitClient.MaxRetryCount, 0);
  EXPECT_EQ(c.UnitClient.BackoffInterval, 2s);
  // Without a deployBackoff section the steps start at 2s and double up to 32s.
  EXPECT_EQ(c.DeployBackoff.Intervals(), (std::vector<Duration>{2s, 4s, 8s, 16s, 32s}));
  EXPECT_EQ(c.PullInterval, 0s);
  EXPECT_EQ(c.DelayToRevoke, 0s);
  EXPECT_TRUE(c.SyncBackoffIntervals.empty());
  EXPECT_TRUE(c.PolicyMapping.empty());
  EXPECT_EQ(c.Log.Filename, "alpha.log");  // no log directory: the working directory
  EXPECT_EQ(c.Log.Type, "");
  EXPECT_EQ(c.OrvaneSocket, "/opt/quarlex/var/run/orvane/orvane.sock");
  EXPECT_EQ(c.KalvetPath, "/usr/sbin/kalvet");
  EXPECT_EQ(c.KalvetTimeout, 60s);
  EXPECT_TRUE(c.LocalApiUsers.empty());
  EXPECT_FALSE(c.LocalApiAllowRemote);

  // An empty document is no error and gets the same defaults. With no unit name, only the suffix
  // is left of the log file name.
  auto empty = LoadYaml("");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(empty->POLMClient.RetryableCodes, (std::vector<int>{409, 522}));
  EXPECT_EQ(empty->Log.Filename, ".log");
}

// The two retry settings decide differently. The codes take their default when the key is absent
// or null, and an explicit empty list stays empty. The retry count goes by its sign, so -3 becomes
// 5.
TEST_F(LoadTest, RetryDefaultsDependOnPresenceAndSign) {
  auto explicit_empty = LoadYaml("polmClient:\n  retryableCodes: []\n  maxRetryCount: -3\n");
  ASSERT_TRUE(explicit_empty.has_value()) << explicit_empty.error().message();
  EXPECT_TRUE(explicit_empty->POLMClient.RetryableCodes.empty());
  EXPECT_EQ(explicit_empty->POLMClient.MaxRetryCount, 5);

  // A key with nothing after its colon is null in YAML and counts as absent, unlike [] above.
  auto null_codes = LoadYaml("polmClient:\n  retryableCodes:\n");
  ASSERT_TRUE(null_codes.has_value());
  EXPECT_EQ(null_codes->POLMClient.RetryableCodes, (std::vector<int>{409, 522}));

  auto negative_backoff = LoadYaml("unitClient:\n  backoffInterval: -1s\ndeployBackoff:\n  initialInterval: 5s\n  ceiling: 5s\n");
  ASSERT_TRUE(negative_backoff.has_value());
  EXPECT_EQ(negative_backoff->UnitClient.BackoffInterval, -1s);  // only 0 takes the default
  // Initial interval and ceiling are equal, so nothing is left to double and one step remains.
  EXPECT_EQ(negative_backoff->DeployBackoff.Intervals(), (std::vector<Duration>{5s}));

  // A schedule tool limit that is zero or negative would kill every run: the default holds.
  for (const char* yaml : {"kalvetTimeout: 0s\n", "kalvetTimeout: -5s\n"}) {
    auto loaded = LoadYaml(yaml);
    ASSERT_TRUE(loaded.has_value()) << yaml;
    EXPECT_EQ(loaded->KalvetTimeout, 60s) << yaml;
  }
  // Text that is no duration fails the load; the default stands in for unusable numbers, not for
  // unreadable ones.
  auto bad_timeout = LoadYaml("kalvetTimeout: soon\n");
  EXPECT_FALSE(bad_timeout.has_value());
  // A service time limit of zero or less would fail every exchange: it takes the default too.
  auto negative_limit = LoadYaml("serviceRequestTimeout: -5s\nunitRequestTimeout: 3s\n");
  ASSERT_TRUE(negative_limit.has_value());
  EXPECT_EQ(negative_limit->ServiceRequestTimeout, 60s);
  EXPECT_EQ(negative_limit->UnitRequestTimeout, 3s);  // the two limits are distinct settings
}

// A missing, zero or negative bound takes the default of 10000 events or 2160h, which is 90 days.
// Positive values such as 250 and 36h are kept.
TEST_F(LoadTest, HistoryBoundsTakeTheirDefaultsUnlessPositive) {
  struct Case {
    const char* yaml;
    int maxEvents;
    Duration maxAge;
  };
  for (const Case& c : {Case{"", 10000, 2160h}, Case{"historyMaxEvents: 0\nhistoryMaxAge: -1h\n", 10000, 2160h},
                        Case{"historyMaxEvents: 250\nhistoryMaxAge: 36h\n", 250, 36h}}) {
    auto loaded = LoadYaml(c.yaml);
    ASSERT_TRUE(loaded.has_value()) << c.yaml;
    EXPECT_EQ(loaded->HistoryMaxEvents, c.maxEvents) << c.yaml;
    EXPECT_EQ(loaded->HistoryMaxAge, c.maxAge) << c.yaml;
  }
  // Durations have no unit for days, so 90 days must be written as 2160h.
  EXPECT_FALSE(LoadYaml("historyMaxAge: 90d\n").has_value());
  EXPECT_FALSE(LoadYaml("historyMaxEvents: many\n").has_value());
}

TEST_F(LoadTest, MetricsTextfileIsOptional) {
  auto absent = LoadYaml("unitName: plovet\n");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->MetricsTextfile, "");
  auto given = LoadYaml("metricsTextfile: /var/lib/prometheus/node-exporter/plovet.prom\n");
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->MetricsTextfile, "/var/lib/prometheus/node-exporter/plovet.prom");
  // A list where a text is expected is refused, not skipped, although the key itself is optional.
  EXPECT_FALSE(LoadYaml("metricsTextfile: [a, b]\n").has_value());
}

// A file that does not mention these keys must behave as if they were switched off, so the absent
// case is checked before the set one.
TEST_F(LoadTest, FleetPacingKeysAreOffUnlessSet) {
  auto absent = LoadYaml("unitName: alpha\n");
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_EQ(absent->PullSplay, 0s);
  EXPECT_FALSE(absent->RetryJitter);
  EXPECT_FALSE(absent->HonorRetryAfter);

  auto set = LoadYaml("pullSplay: 5m\nretryJitter: true\nhonorRetryAfter: true\n");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->PullSplay, 5min);
  EXPECT_TRUE(set->RetryJitter);
  EXPECT_TRUE(set->HonorRetryAfter);

  // 300 lacks a unit, "sometimes" is no boolean and [true] is a list. Only the shared part of the
  // message is compared; exact causes are covered by ParseErrorsNameTheFile.
  for (const char* yaml : {"pullSplay: 300\n", "retryJitter: sometimes\n", "honorRetryAfter: [true]\n"}) {
    auto bad = LoadYaml(yaml);
    ASSERT_FALSE(bad.has_value()) << yaml;
    EXPECT_NE(bad.error().message().find("could not be parsed"), std::string::npos) << yaml;
  }
}

// The directory name holds quotes on purpose: the message quotes the path and puts a backslash
// before each inner quote, so the end of the path stays recognisable.
TEST_F(LoadTest, MissingFileIsNotFound) {
  const std::string path = dir_.File("absent \"dir\"/plovet.yaml");
  auto loaded = Load(path, Env({}));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Config file \"" + dir_.path().string() + "/absent \\\"dir\\\"/plovet.yaml\" not found");
}

// A directory does exist, so the failure is reported as a read error with its cause and not as a
// missing file.
TEST_F(LoadTest, DirectoryCannotBeRead) {
  auto dir = Load(dir_.path().string(), Env({}));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "Config file \"" + dir_.path().string() + "\" could not be read. read " +
                                       dir_.path().string() + ": is a directory");
}

TEST_F(LoadTest, UnreadableFileCannotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  // Written before the mode is cleared, since opening the file for writing would be refused
  // afterwards too.
  const std::string path = Write("unitName: a\n");
  ::chmod(path.c_str(), 0);
  auto unreadable = Load(path, Env({}));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(),
            "Config file \"" + path + "\" could not be read. open " + path + ": permission denied");
}

// A configuration file is a few kilobytes: anything beyond a mebibyte is refused before it is parsed.
TEST_F(LoadTest, AFileLargerThanAMebibyteCannotBeRead) {
  // The padding follows a # and so is a YAML comment: it adds bytes without changing what is read.
  const std::string head = "pullInterval: 5m\n#";
  for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    // Gives exactly `size` bytes: 18 for the head, the letters, and 1 for the line feed. For
    // 1048576 that means 1048557 letters. The limit is inclusive, so this size still loads and one
    // byte more is refused.
    const std::string path = Write(head + std::string(size - head.size() - 1, 'x') + "\n");
    auto loaded = Load(path, Env({}));
    if (size == size_t{1} << 20) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(loaded->PullInterval, 5min);
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message(),
                "Config file \"" + path + "\" could not be read. read " + path + ": larger than 1048576 bytes");
    }
  }
}

TEST_F(LoadTest, ParseErrorsNameTheFile) {
  struct Case {
    const char* yaml;
    const char* cause;
  } cases[] = {
      {"pullInterval: 30\n", "yaml: line 1: pullInterval: time: missing unit in duration \"30\""},
      {"unitName: a\npolmClient:\n  backoffInterval: 1x\n",
       "yaml: line 3: polmClient.backoffInterval: time: unknown unit \"x\" in duration \"1x\""},
      {"syncBackoffIntervals: [5s, \"1000\"]\n", "yaml: line 1: syncBackoffIntervals: time: missing unit in duration \"1000\""},
      {"port: http\n", "yaml: line 1: port: cannot read \"http\" as an integer"},
      {"serviceRequestTimeout: 60\n", "yaml: line 1: serviceRequestTimeout: time: missing unit in duration \"60\""},
      {"gardixEnabled: maybe\n", "yaml: line 1: gardixEnabled: cannot read \"maybe\" as a boolean"},
      {"log: verbose\n", "yaml: line 1: log: expected a mapping"},
      {"schedulePolicies: policy.a\n", "yaml: line 1: schedulePolicies: expected a list"},
      {"policyMapping:\n  a: [x]\n", "yaml: line 2: policyMapping.a: expected a mapping"},
      {"- just\n- a list\n", "yaml: line 1: configuration: expected a mapping at the top level"},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.yaml);
    auto loaded = Load(path, Env({}));
    ASSERT_FALSE(loaded.has_value()) << c.yaml;
    EXPECT_EQ(loaded.error().message(), "Config file \"" + path + "\" could not be parsed. " + c.cause);
  }

  // Broken syntax fails inside yaml-cpp before any key is looked at. The rest of the text belongs
  // to the library, so only the beginning is compared.
  const std::string path = Write("unitName: [unclosed\n");
  auto broken = Load(path, Env({}));
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("Config file \"" + path + "\" could not be parsed. yaml-cpp:"))
      << broken.error().message();
}

// Both keys of the first document hold a bad pattern, and the message names schedulePolicy: this
// fixes the order of the two checks.
TEST_F(LoadTest, ChecksSchedulePatternsBeforeMappingPatterns) {
  auto bad_schedule = LoadYaml("schedulePolicies: [ok.*, \"policy.[abc\"]\npolicyMapping:\n  \"x[\": []\n");
  ASSERT_FALSE(bad_schedule.has_value());
  EXPECT_EQ(bad_schedule.error().message(),
            "invalid policy type patterns in config invalid schedulePolicy (invalid pattern for policy type "
            "(syntax error in pattern))");
  // The pattern error can still be found beneath the texts wrapped around it, so a caller need not
  // compare messages.
  EXPECT_TRUE(bad_schedule.error().Has(ErrBadPattern()));

  // After C++ and YAML have each removed a level of escaping, the key is bad followed by one
  // backslash: an escape with nothing left to escape.
  auto bad_mapping = LoadYaml("policyMapping:\n  good.*: []\n  \"bad\\\\\": []\n");
  ASSERT_FALSE(bad_mapping.has_value());
  EXPECT_EQ(bad_mapping.error().message(),
            "invalid policy type patterns in config invalid policyMap (invalid pattern for policy type "
            "(syntax error in pattern))");

  auto good = LoadYaml("policyMapping:\n  policy.*:\n    - uri: /u\n");
  ASSERT_TRUE(good.has_value()) << good.error().message();
  const std::string& pattern = good->PolicyMapping[0].Pattern;
  EXPECT_EQ(MatchPattern(pattern, "policy.backup"), Result<bool>(true));
  // A star does not cross a slash, so policy.* takes policy.backup but not policy.a/b.
  EXPECT_EQ(MatchPattern(pattern, "policy.a/b"), Result<bool>(false));
}

// A repeated pattern is an error; neither entry quietly wins and their units are not merged.
TEST_F(LoadTest, DuplicatePolicyMappingKeyIsRejected) {
  auto loaded = LoadYaml("policyMapping:\n  a: []\n  a: []\n");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().message().find("policy type \"a\" is mapped twice"), std::string::npos)
      << loaded.error().message();
}

// The joined path is also tidied: the slash at the end of /var/log/u/ is not doubled, and logs/..
// cancels out to leave out/alpha.log.
TEST(GetLogFilepathTest, JoinsAndCleans) {
  EXPECT_EQ(GetLogFilepath("alpha", Env({{"AGENT_UNIT_LOG_DIR", "/var/log/u/"}})), "/var/log/u/alpha.log");
  EXPECT_EQ(GetLogFilepath("alpha", Env({{"AGENT_UNIT_LOG_DIR", "logs/../out"}})), "out/alpha.log");
  EXPECT_EQ(GetLogFilepath("alpha", Env({})), "alpha.log");
}

// Each step doubles the one before, and the last is cut to the ceiling: 3s, 6s, 12s, 24s, then 32s
// in place of 48s. An initial interval above the ceiling gives the ceiling alone. So does one of
// zero or less, which doubling could never raise to the ceiling.
TEST(DeployBackoffTest, DoublesUpToTheCeiling) {
  struct Case {
    Duration initial, ceiling;
    std::vector<Duration> want;
  } cases[] = {
      {2s, 32s, {2s, 4s, 8s, 16s, 32s}},
      {3s, 32s, {3s, 6s, 12s, 24s, 32s}},
      {40s, 32s, {32s}},
      {5s, 5s, {5s}},
      {0s, 10s, {10s}},
      {-1s, 10s, {10s}},
  };
  // The extra parentheses are needed because the comma inside the braces would otherwise split the
  // macro's arguments.
  for (const auto& c : cases) EXPECT_EQ((DeployBackoff{c.initial, c.ceiling}.Intervals()), c.want);

  // A ceiling beyond reach stops doubling before it overflows.
  const Duration huge{std::numeric_limits<int64_t>::max()};
  // Durations are 64-bit counts of nanoseconds. Doubling 2^62 would give 2^63, one more than the
  // type can hold, so the third step must be the ceiling itself.
  auto steps = DeployBackoff{Duration{1LL << 61}, huge}.Intervals();
  EXPECT_EQ(steps, (std::vector<Duration>{Duration{1LL << 61}, Duration{1LL << 62}, huge}));
}

// An Error that holds nothing converts to false, so EXPECT_FALSE means the configuration is
// accepted. The base passes as it stands and each case changes one field, so a message can only
// stem from that change.
TEST(ValidateForRunTest, RejectsUnusablePeriodsAndBaseUrl) {
  Config good;
  good.PullInterval = 30s;
  good.PushInterval = 10s;
  good.ReportInterval = 1min;
  good.BaseURL = "/api/plovet/v1";
  EXPECT_FALSE(ValidateForRun(good));

  // The GardixEnabled case sets nothing but the switch: the base leaves MetricCollectingInterval
  // at 0s, which is accepted until the switch is on.
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Config&);
    const char* want;
  } cases[] = {
      {[](Config& c) { c.PullInterval = 0s; }, "invalid config: pullInterval must be a positive duration, got 0s"},
      {[](Config& c) { c.PushInterval = -1s; }, "invalid config: pushInterval must be a positive duration, got -1s"},
      {[](Config& c) { c.ReportInterval = 0s; }, "invalid config: reportInterval must be a positive duration, got 0s"},
      {[](Config& c) { c.GardixEnabled = true; },
       "invalid config: metricCollectingInterval must be a positive duration, got 0s"},
      {[](Config& c) { c.BaseURL = ""; }, "invalid config: baseUrl must begin with \"/\", got \"\""},
      {[](Config& c) { c.BaseURL = "api/v1"; }, "invalid config: baseUrl must begin with \"/\", got \"api/v1\""},
      {[](Config& c) { c.Port = 65536; },
       "invalid config: port must be from 0 to 65535 (0 lets the system choose), got 65536"},
      {[](Config& c) { c.Port = -1; }, "invalid config: port must be from 0 to 65535 (0 lets the system choose), got -1"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so changes do not add up.
    Config changed = good;
    c.change(changed);
    Error err = ValidateForRun(changed);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.message(), c.want);
  }
  // Both ends of the port range are allowed.
  for (int port : {0, 1, 65535}) {
    Config edge = good;
    edge.Port = port;
    EXPECT_FALSE(ValidateForRun(edge)) << port;
  }
  // The counterpart of the GardixEnabled case: with a positive interval the switch is accepted.
  Config scoring = good;
  scoring.GardixEnabled = true;
  scoring.MetricCollectingInterval = 1h;
  EXPECT_FALSE(ValidateForRun(scoring));
}

}  // namespace
}  // namespace plovet::config
