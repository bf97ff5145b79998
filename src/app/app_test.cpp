/*
 * Drives RunMain with in-memory output streams, a map as the environment and a recording migration
 * function, then compares exit statuses and exact output text. The fixture writes configuration
 * files into a temporary directory, and its Run helper turns a case's arguments into a full
 * command line. Log files go under the same directory, where tests look for what a command logged
 * rather than printed. No database is opened, since the injected function takes the place of the
 * storage migrations.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/version.h"
#include "testing/fakes.h"

namespace plovet::app {
namespace {

const std::string kRunUsage = "Usage of run:\n  -config string\n    \tconfiguration file\n";
// The flags appear in name order, config before schedID, although RunMain registers schedID first.
const std::string kOnTimeUsage =
    "Usage of onTime:\n  -config string\n    \tconfiguration file\n  -schedID string\n    \tschedule ID being executed\n";
const std::string kVersionUsage = "Usage of version:\n  no flags for 'version' command\n";
const std::string kMigrateUsage = "Usage of migrate:\n  expected 'up' or 'down' subcommand\n";
// Concatenates constants defined above it; within one source file they are initialized in order,
// so they must stay above.
const std::string kNoCommand =
    "Expected 'run', 'onTime', 'migrate' or 'version' subcommand\n" + kRunUsage + kOnTimeUsage + kVersionUsage;
const std::string kNoConfigLocation =
    "Failed to get config location. Environment variable AGENT_UNIT_CFG_DIR is empty\n";

// Leaves out the logger, whose use is checked through the log file instead.
struct MigrateCall {
  std::string database_file;
  storage::MigrationDirection direction;
};

class AppTest : public ::testing::Test {
 protected:
  // good.yaml holds all that migrate needs, cfgdir/plovet.yaml is the file found through
  // AGENT_UNIT_CFG_DIR, and nolog.yaml has no log section, so creating its logger fails. Distinct
  // unit names and database files show which configuration a command loaded.
  AppTest() {
    std::filesystem::create_directories(dir_.path() / "cfgdir");
    WriteConfig(Good(), "unitName: alpha\ndatabaseFile: " + dir_.File("alpha.db") +
                            "\nlog:\n  type: file\n  format: json\n");
    WriteConfig(dir_.File("cfgdir/plovet.yaml"),
                "unitName: beta\ndatabaseFile: " + dir_.File("beta.db") + "\nlog:\n  type: file\n");
    WriteConfig(dir_.File("nolog.yaml"), "unitName: gamma\n");
  }

  std::string Good() const { return dir_.File("good.yaml"); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // command reads it.
  static void WriteConfig(const std::string& path, const std::string& yaml) { std::ofstream(path) << yaml; }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // Puts the program name in front, so an empty list still gives RunMain one argument. The streams
  // are new for each call, while env_ and calls_ carry over between calls in one test.
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "plovet");
    std::ostringstream out, err;
    AppContext context{[this](std::string_view name) {
                         // An unset variable reads as empty text, which ResolveConfigPath treats
                         // as a missing location.
                         auto it = env_.find(std::string(name));
                         return it == env_.end() ? std::string() : it->second;
                       },
                       out, err,
                       [this](const std::string& db, storage::MigrationDirection direction,
                              std::shared_ptr<const log::Logger> logger) {
                         // Records the call and logs one line through the logger it was handed, so
                         // a test can prove that the configured logger arrived. A
                         // default-constructed migrate_error_ means success.
                         calls_.push_back({db, direction});
                         logger->Info("migrated");
                         return migrate_error_;
                       },
                       nullptr};
    int status = RunMain(args, context);
    return {status, out.str(), err.str()};
  }

  // The file is named after the unitName of the loaded configuration; if it can't be opened, the
  // result is empty text.
  std::string LogText(const std::string& unit) const {
    std::ifstream in(dir_.path() / "logs" / (unit + ".log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Must stay declared before env_, whose initializer calls dir_.File.
  testing::TempDir dir_;
  std::map<std::string, std::string> env_{{"AGENT_UNIT_LOG_DIR", dir_.File("logs")}};
  std::vector<MigrateCall> calls_;
  Error migrate_error_;
};

// These cases end without reading a configuration file. Command words are case-sensitive, so
// "Version" is unknown. A flag error names the flag with one dash even when `--config` was typed,
// but a syntax error repeats the argument as given. In `run -help -config x` parsing stops at the
// help request.
TEST_F(AppTest, DispatchVersionAndFlagHandling) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, 1, "", kNoCommand},
      {{"start"}, 1, "", kNoCommand},
      {{"Version"}, 1, "", kNoCommand},
      {{"-h"}, 1, "", kNoCommand},
      {{"version"}, 0, "Version " + VersionText() + "\n", ""},
      {{"version", "extra", "-x"}, 0, "Version " + VersionText() + "\n", ""},
      {{"version", "-x"}, 2, "", "flag provided but not defined: -x\n" + kVersionUsage},
      {{"version", "-config", "a"}, 2, "", "flag provided but not defined: -config\n" + kVersionUsage},
      {{"version", "-h"}, 0, "", kVersionUsage},
      {{"version", "--help"}, 0, "", kVersionUsage},
      {{"run", "-h"}, 0, "", kRunUsage},
      {{"run", "-help", "-config", "x"}, 0, "", kRunUsage},
      {{"run", "-config"}, 2, "", "flag needs an argument: -config\n" + kRunUsage},
      {{"run", "--config"}, 2, "", "flag needs an argument: -config\n" + kRunUsage},
      {{"run", "---config=x"}, 2, "", "bad flag syntax: ---config=x\n" + kRunUsage},
      {{"run", "-=x"}, 2, "", "bad flag syntax: -=x\n" + kRunUsage},
      {{"run", "-schedID", "x"}, 2, "", "flag provided but not defined: -schedID\n" + kRunUsage},
      {{"onTime", "-help"}, 0, "", kOnTimeUsage},
      {{"onTime", "-bogus"}, 2, "", "flag provided but not defined: -bogus\n" + kOnTimeUsage},
      {{"migrate", "-h"}, 0, "", kMigrateUsage},
      {{"migrate", "-x", "up"}, 2, "", "flag provided but not defined: -x\n" + kMigrateUsage},
      {{"run"}, 1, "", kNoConfigLocation},
      {{"run", "-config="}, 1, "", kNoConfigLocation},
      {{"migrate", "up"}, 1, "", kNoConfigLocation},
  };
  for (const auto& c : cases) {
    // Attached to each expectation, as a failure inside the loop would not otherwise tell which
    // case it was.
    std::string line = ::testing::PrintToString(c.args);
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, c.status) << line;
    EXPECT_EQ(got.out, c.out) << line;
    EXPECT_EQ(got.err, c.err) << line;
  }
  // The migrate cases above must fail before reaching the migration function.
  EXPECT_TRUE(calls_.empty());
}

// Each case gets past the checks ahead of the one it tests. nolog.yaml with "sideways" has two
// faults, and the logger error shows that the direction is looked at later.
TEST_F(AppTest, MigrateChecksConfigLoggerAndDirectionInOrder) {
  const std::string missing = dir_.File("missing.yaml");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"migrate", "-config", missing, "up"},
       "Error read config file " + missing + ": Config file \"" + missing + "\" not found"},
      {{"migrate", "-config", dir_.File("nolog.yaml"), "sideways"},
       "Error creating logger: Log type is invalid or empty: "},
      {{"migrate", "-config", Good()}, "Not enough arguments for migrate command need 1, got 0"},
      {{"migrate", "-config", Good(), "sideways"}, "expecting 'up' or 'down' argument, got sideways"},
      {{"migrate", "-config", Good(), "Up"}, "expecting 'up' or 'down' argument, got Up"},
  };
  for (const auto& c : cases) {
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, 1) << c.out;
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
  }
  EXPECT_TRUE(calls_.empty());
}

// The second run covers the "=" form, "--" as the end of the flags and a surplus argument after
// the direction, which is ignored.
TEST_F(AppTest, MigrateRunsInTheChosenDirection) {
  Outcome up = Run({"migrate", "-config", Good(), "up"});
  EXPECT_EQ(up.status, 0);
  EXPECT_EQ(up.out + up.err, "");
  Outcome down = Run({"migrate", "-config=" + Good(), "--", "down", "ignored"});
  EXPECT_EQ(down.status, 0);
  // An assertion rather than an expectation, because the reads by index below need both entries.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].database_file, dir_.File("alpha.db"));
  EXPECT_EQ(calls_[0].direction, storage::MigrationDirection::Up);
  EXPECT_EQ(calls_[1].direction, storage::MigrationDirection::Down);
  // The migrations log through the configured logger.
  EXPECT_THAT(LogText("alpha"), ::testing::HasSubstr("\"source\":\"alpha\",\"msg\":\"migrated\""));
}

// Parsing stops at "up", so -config and its value stay positional and the environment supplies
// cfgdir/plovet.yaml. The recorded beta.db proves it; good.yaml would have given alpha.db. The
// directory's trailing slash also exercises the path join.
TEST_F(AppTest, MigrateFlagsAfterTheDirectionArePositional) {
  env_["AGENT_UNIT_CFG_DIR"] = dir_.File("cfgdir/");
  Outcome got = Run({"migrate", "up", "-config", Good()});
  EXPECT_EQ(got.status, 0) << got.out;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].database_file, dir_.File("beta.db"));
}

TEST_F(AppTest, MigrateFailureIsReported) {
  migrate_error_ = Error("failed to create migration table: unable to open database file");
  Outcome got = Run({"migrate", "-config", Good(), "up"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "migrations failed failed to create migration table: unable to open database file");
}

// The wording differs from migrate: run starts with a newline and says "reading", and it leaves
// out the path before the colon.
TEST_F(AppTest, RunReportsConfigurationProblems) {
  const std::string missing = dir_.File("missing.yaml");
  Outcome no_file = Run({"run", "-config", missing});
  EXPECT_EQ(no_file.status, 1);
  EXPECT_EQ(no_file.out, "\nError reading config file: Config file \"" + missing + "\" not found");

  Outcome no_logger = Run({"run", "-config", dir_.File("nolog.yaml")});
  EXPECT_EQ(no_logger.status, 1);
  EXPECT_EQ(no_logger.out, "Error creating logger: Log type is invalid or empty: ");
}

// AGENT_UNIT_CFG_DIR points at a usable file here, yet a missing -config is still an error, so
// onTime has no fallback. The id "x" is invalid too, but the configuration error comes first. Once
// the logger exists, the malformed id is reported in the log.
TEST_F(AppTest, OnTimeNeedsConfigFlagAndAValidScheduleId) {
  env_["AGENT_UNIT_CFG_DIR"] = dir_.File("cfgdir");
  Outcome no_config = Run({"onTime", "-schedID", "0b5e4c4e-2c3b-4b7a-9a8e-1d2c3b4a5f60"});
  EXPECT_EQ(no_config.status, 1);
  EXPECT_EQ(no_config.err, "No -config provided for onTime command, exiting\n");
  EXPECT_EQ(no_config.out, "");

  const std::string missing = dir_.File("missing.yaml");
  Outcome bad_config = Run({"onTime", "-schedID", "x", "-config", missing});
  EXPECT_EQ(bad_config.status, 1);
  EXPECT_EQ(bad_config.out, "Error read config file " + missing + ": Config file \"" + missing + "\" not found");

  Outcome bad_id = Run({"onTime", "-schedID", "not-a-uuid", "-config", Good()});
  EXPECT_EQ(bad_id.status, 1);
  const std::string log = LogText("alpha");
  EXPECT_THAT(log, ::testing::HasSubstr("\"msg\":\"Plovet started with onTime command\",\"sched_id\":\"not-a-uuid\"}"));
  EXPECT_THAT(log, ::testing::HasSubstr("\"level\":\"error\""));
  EXPECT_THAT(log, ::testing::HasSubstr("\"msg\":\"Expected valid UUID as schedID\",\"received_value\":\"not-a-uuid\",\"error\":"));
}

}  // namespace
}  // namespace plovet::app
