/*
 * Runs the configuration check on real files: most tests write a YAML text into a temporary
 * directory, pass it to Inspect and compare the errors, faulty keys and ignored keys with the
 * expected ones. Messages carry the file's path, so the expected texts are built from the path
 * that InspectYaml stored and that call has to come first. One test runs Load on the same file to
 * tie its error to the inspection's first, and another passes a FIFO and a device. The list of
 * known keys is tested without a file.
 */
#include "config/inspect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "testing/fakes.h"

namespace plovet::config {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::FieldsAre;

class InspectTest : public ::testing::Test {
 protected:
  // The lookup answers every name with an empty text, so the result does not depend on the
  // environment of the machine. The temporary stream is closed at the end of its statement, which
  // puts the text on disk before Inspect opens the file.
  Inspection InspectYaml(const std::string& yaml) {
    path_ = dir_.File("plovet.yaml");
    std::ofstream(path_) << yaml;
    return Inspect(path_, [](std::string_view) { return std::string(); });
  }
  std::vector<std::string> Texts(const std::vector<Error>& errors) {
    std::vector<std::string> texts;
    for (const Error& err : errors) texts.push_back(err.message());
    return texts;
  }
  // With an empty cause this is the common start of every parse failure.
  std::string Parsed(const std::string& cause) { return "Config file \"" + path_ + "\" could not be parsed. " + cause; }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(InspectTest, NamesEachIgnoredKeyWithTheKeyItMostLikelyMeant) {
  const Inspection inspection = InspectYaml(R"(unitName: plovet
pullIntervl: 5m
Port: 8780
log:
  type: stdout
  levl: debug
polmClient:
  maxRetryCont: 3
policyMapping:
  policy.a:
    - uri: /u
      optinal: true
level: info
completelyUnrelated: 1
pullInterval: 5m
pullInterval: 1m
)");
  ASSERT_TRUE(inspection.parsed);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(inspection.errors.empty()) << inspection.errors.front().message();
  EXPECT_THAT(inspection.ignoredKeys,
              ElementsAre(FieldsAre("pullIntervl", 2, "pullInterval", 0), FieldsAre("Port", 3, "port", 0),
                          FieldsAre("log.levl", 6, "log.level", 0),
                          FieldsAre("polmClient.maxRetryCont", 8, "polmClient.maxRetryCount", 0),
                          FieldsAre("policyMapping.policy.a.optinal", 12, "policyMapping.policy.a.optional", 0),
                          // At the wrong level: the key of that name elsewhere.
                          FieldsAre("level", 13, "log.level", 0), FieldsAre("completelyUnrelated", 14, "", 0),
                          // A repeat is ignored: the first one is read.
                          FieldsAre("pullInterval", 16, "", 15)));
  // 1min here would mean that the repeat had won.
  EXPECT_EQ(inspection.config.PullInterval, 5min);
  // A suggestion is only reported: neither log.levl nor the top-level level reaches the field.
  EXPECT_EQ(inspection.config.Log.Level, "");
}

TEST_F(InspectTest, ReportsEveryFaultWhereLoadStopsAtTheFirst) {
  const Inspection inspection = InspectYaml(R"(port: http
pullInterval: 30
log:
  maxSize: big
  compress: maybe
policyMapping:
  "x[": []
  ok.*:
    - uri: [a]
schedulePolicies: ["policy.[abc"]
reportInterval: 1m
)");
  ASSERT_TRUE(inspection.parsed);
  // In the order the loader reads the keys (log before the timers), the patterns last.
  const std::string badPattern = "(invalid pattern for policy type (syntax error in pattern))";
  // schedulePolicies is checked before the policyMapping patterns, although it comes later in the
  // file.
  EXPECT_THAT(Texts(inspection.errors),
              ElementsAre(Parsed("yaml: line 1: port: cannot read \"http\" as an integer"),
                          Parsed("yaml: line 4: log.maxSize: cannot read \"big\" as an integer"),
                          Parsed("yaml: line 5: log.compress: cannot read \"maybe\" as a boolean"),
                          Parsed("yaml: line 2: pullInterval: time: missing unit in duration \"30\""),
                          Parsed("yaml: line 9: policyMapping.ok.*.uri: expected a text"),
                          "invalid policy type patterns in config invalid schedulePolicy " + badPattern,
                          "invalid policy type patterns in config invalid policyMap " + badPattern));
  // One key for each error, in the same order. The fault in uri is filed under its pattern,
  // policyMapping.ok.*, while the error text names the full key.
  EXPECT_THAT(inspection.faultyKeys, ElementsAre("port", "log.maxSize", "log.compress", "pullInterval",
                                                 "policyMapping.ok.*", "schedulePolicies", "policyMapping.x["));
  // "log" is not in the list itself, but "log.maxSize" has a dot right after it. In "pullInterval"
  // the character after "pull" is an I, so that one does not match.
  EXPECT_TRUE(inspection.Faulty("log"));
  EXPECT_TRUE(inspection.Faulty("policyMapping"));
  EXPECT_FALSE(inspection.Faulty("pull"));  // a key, not a prefix of one
  EXPECT_FALSE(inspection.Faulty("reportInterval"));
  // What could be read is there, with the defaults.
  EXPECT_EQ(inspection.config.ReportInterval, 1min);
  // The file does not set this one: the defaults are filled even when other values are faulty.
  EXPECT_EQ(inspection.config.UnitRequestTimeout, 15s);
  EXPECT_EQ(inspection.config.ConfigPath, path_);

  // Load goes through the same reading but returns only the first error, so the two texts must
  // agree.
  auto loaded = Load(path_, [](std::string_view) { return std::string(); });
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), inspection.errors.front().message());
}

TEST_F(InspectTest, AFileThatIsNoMappingIsOneFaultAndNothingElse) {
  // The first text is valid YAML but a list; the second already fails in the parser.
  for (const char* yaml : {"- a\n- b\n", "key: [unclosed\n"}) {
    const Inspection inspection = InspectYaml(yaml);
    EXPECT_FALSE(inspection.parsed) << yaml;
    ASSERT_EQ(inspection.errors.size(), 1u) << yaml;
    EXPECT_THAT(inspection.errors[0].message(), ::testing::StartsWith(Parsed(""))) << yaml;
    EXPECT_TRUE(inspection.ignoredKeys.empty()) << yaml;
  }
  // An empty file configures nothing and is no fault, so it counts as parsed.
  const Inspection empty = InspectYaml("");
  EXPECT_TRUE(empty.parsed);
  EXPECT_TRUE(empty.errors.empty());
}

TEST_F(InspectTest, AKeyThatIsNoTextIsNamedByWhatItIs) {
  const Inspection inspection = InspectYaml("? [a]\n: 1\n? {a: b}\n: 2\n~: 3\nlog:\n  ~: 4\n");
  EXPECT_THAT(inspection.ignoredKeys, ElementsAre(FieldsAre("(a list)", 1, "", 0), FieldsAre("(a mapping)", 3, "", 0),
                                                  FieldsAre("(null)", 5, "", 0), FieldsAre("log.(null)", 7, "", 0)));
}

// The check must not wait for a writer that never comes, nor read a device without end.
TEST_F(InspectTest, WhatIsNotARegularFileIsOneFaultAndNoWait) {
  const std::string fifo = dir_.File("fifo.yaml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    // Runs on a thread of its own, so that a blocked open or an endless read shows as a timeout
    // instead of hanging the test.
    auto inspected = std::async(std::launch::async, [&path] { return Inspect(path, [](std::string_view) { return std::string(); }); });
    if (inspected.wait_for(10s) != std::future_status::ready) {
      // Lets a reader that waits for a writer go, so that the test ends.
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      // This does not leave the test: get() below still waits for the thread, which uses `path` by
      // reference.
      ADD_FAILURE() << path << " kept the inspection waiting";
    }
    const Inspection inspection = inspected.get();
    EXPECT_FALSE(inspection.parsed) << path;
    // The file type is checked before the first read, so /dev/zero gets this text and not the one
    // about the size limit.
    EXPECT_THAT(Texts(inspection.errors), ElementsAre("Config file \"" + path + "\" could not be read. read " + path +
                                                      ": not a regular file"));
  }
}

TEST(KnownKeysTest, NamesEveryKeyOnceWithTheNestedOnesDotted) {
  const std::vector<std::string> keys = KnownKeys();
  for (const char* key : {"unitName", "port", "log", "log.level", "polmClient.retryableCodes", "unitClient.maxRetryCount",
                          "deployBackoff.ceiling", "policyMapping", "policyMapping.*.uri", "policyMapping.*.optional",
                          "honorRetryAfter"}) {
    // A count of 1 catches a missing key as well as one listed twice.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
  }
}

}  // namespace
}  // namespace plovet::config
