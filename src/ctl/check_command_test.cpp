/*
 * Tests the configuration check at two levels. CheckTest calls CheckConfiguration directly and
 * compares findings flattened to text, while CheckCommandTest goes through CtlMain and compares
 * exit status and both output streams. Both write real files into a temporary directory, mostly
 * variants of one valid configuration, so the expected line numbers follow from that fixture's 14
 * lines.
 */
#include "ctl/check_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/scripted_http_client.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using ::testing::ElementsAreArray;

// A configuration that starts the service; each case changes it.
constexpr const char* kValid = R"(unitName: plovet
address: 127.0.0.1
port: 8780
baseUrl: /api/plovet/v1
databaseFile: /var/lib/plovet/plovet.db
log:
  type: file
  level: info
pullInterval: 5m
pushInterval: 30s
reportInterval: 1m
policyMapping:
  policy.firewall.*:
    - uri: /api/firewall/v1
)";

// Replaces the first occurrence only. A missing `from` records a failure and returns the text
// unchanged, so a case cannot quietly test the unmodified fixture after kValid is edited.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from << " in the fixture";
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Owns the temporary directory that the files live in, and renders findings as plain strings so
// that a whole result, order included, compares in one step.
class CheckTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& yaml, const std::string& name = "plovet.yaml") {
    // The name may hold directories, as in "with blank/plovet.yaml", so the parents are created
    // before the file is opened.
    const std::string path = dir_.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller reads it. Opening truncates, so cases may reuse the same name.
    std::ofstream(path) << yaml;
    return path;
  }
  // Each finding as "error: TEXT" or "warning LINE: TEXT".
  std::vector<std::string> Check(const std::string& path) {
    std::vector<std::string> lines;
    // The lookup answers every variable alike, so the environment of the machine running the test
    // cannot change the findings.
    for (const Finding& f : CheckConfiguration(path, [](std::string_view) { return std::string(); })) {
      lines.push_back(f.kind == Finding::Kind::Error ? "error: " + f.text
                                                     : "warning " + std::to_string(f.line) + ": " + f.text);
    }
    return lines;
  }

  plovet::testing::TempDir dir_;
};

// Runs a table of files through the check and compares complete lists, so an extra, missing or
// reordered finding fails the case.
TEST_F(CheckTest, FindsWhatStopsTheStartAndTheKeysTheServiceIgnores) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> want;
  };
  // Misspelling the key leaves pullInterval unset, and the check then sees a zero duration, hence
  // "got 0s".
  const std::string positive = "error: invalid config: pullInterval must be a positive duration, got 0s";
  const Case cases[] = {
      {"valid", kValid, {}},
      {"a misspelt required key: the error, and the warning that explains it",
       Replaced(kValid, "pullInterval: 5m", "pullIntervl: 5m"),
       {positive, "warning 9: unknown key \"pullIntervl\" (did you mean \"pullInterval\"?): the service ignores it"}},
      {"a port beyond the range", Replaced(kValid, "port: 8780", "port: 99999"),
       {"error: invalid config: port must be from 0 to 65535 (0 lets the system choose), got 99999"}},
      {"a negative port", Replaced(kValid, "port: 8780", "port: -1"),
       {"error: invalid config: port must be from 0 to 65535 (0 lets the system choose), got -1"}},
      {"port 0 lets the system choose", Replaced(kValid, "port: 8780", "port: 0"), {}},
      // A value that cannot be read is reported once, as the loader reports it, and not checked again.
      {"a duration without unit", Replaced(kValid, "pullInterval: 5m", "pullInterval: 30"),
       {"error: Config file \"PATH\" could not be parsed. yaml: line 9: pullInterval: time: missing unit in "
        "duration \"30\""}},
      {"every bad logger setting, where the service names the first",
       Replaced(kValid, "  type: file\n  level: info", "  type: File\n  format: xml\n  level: verbose"),
       {"error: Log type is invalid or empty: File", "error: Not available encoder < xml >. Valid encoders [json, text]",
        "error: Not valid logger level [verbose]"}},
      {"a log section that cannot be read is not checked further",
       Replaced(kValid, "  type: file\n  level: info", "  type: [file]"),
       {"error: Config file \"PATH\" could not be parsed. yaml: line 7: log.type: expected a text"}},
      {"several faults at once",
       Replaced(Replaced(kValid, "baseUrl: /api/plovet/v1", "baseUrl: api"), "reportInterval: 1m", "gardixEnabled: true"),
       {"error: invalid config: reportInterval must be a positive duration, got 0s",
        "error: invalid config: metricCollectingInterval must be a positive duration, got 0s",
        "error: invalid config: baseUrl must begin with \"/\", got \"api\""}},
      {"users of the local API that name nobody", std::string(kValid) + "localApiUsers: [root, nosuchuser-x, \"1001\", ghost-y]\n",
       {"error: localApiUsers: no user named \"nosuchuser-x\"", "error: localApiUsers: no user named \"ghost-y\""}},
      {"a malformed pattern", std::string(kValid) + "schedulePolicies: [\"policy.[abc\"]\n",
       {"error: invalid policy type patterns in config invalid schedulePolicy (invalid pattern for policy type "
        "(syntax error in pattern))"}},
      {"nested, misplaced and repeated keys",
       std::string(kValid) + "    - uri: /api/b\n      optinal: true\npolmClient:\n  backofInterval: 3s\nlevel: debug\n"
                             "pullInterval: 1m\nzzz: 1\n",
       {"warning 16: unknown key \"policyMapping.policy.firewall.*.optinal\" (did you mean "
        "\"policyMapping.policy.firewall.*.optional\"?): the service ignores it",
        "warning 18: unknown key \"polmClient.backofInterval\" (did you mean \"polmClient.backoffInterval\"?): the "
        "service ignores it",
        "warning 19: unknown key \"level\" (did you mean \"log.level\"?): the service ignores it",
        "warning 20: key \"pullInterval\" repeated: the service reads the one at line 9",
        "warning 21: unknown key \"zzz\": the service ignores it"}},
      {"a file that is no YAML mapping: that alone", "- pullIntervl: 5m\n",
       {"error: Config file \"PATH\" could not be parsed. yaml: line 1: configuration: expected a mapping at the "
        "top level"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.yaml);
    std::vector<std::string> want = c.want;
    for (std::string& line : want) {
      // The path is known only once the file is written, so PATH is filled in here. One
      // replacement per line is enough, since no expected line holds it twice.
      if (size_t at = line.find("PATH"); at != std::string::npos) line.replace(at, 4, path);
    }
    EXPECT_THAT(Check(path), ElementsAreArray(want));
  }
}

// Covers two faults of the path itself: a file that does not exist, and a valid file whose path
// the schedule callback cannot carry. Each must be the only finding.
TEST_F(CheckTest, FilesThatCannotBeLoadedAndPathsThatTheCallbacksCannotCarry) {
  // This name is never written, so loading fails and none of the later checks adds an error.
  const std::string missing = dir_.File("absent.yaml");
  EXPECT_THAT(Check(missing), ElementsAreArray({"error: Config file \"" + missing + "\" not found"}));
  // The schedule tool splits the callback's command line at blanks: the service refuses the path.
  const std::string spaced = Write(kValid, "with blank/plovet.yaml");
  EXPECT_THAT(Check(spaced), ElementsAreArray({"error: configuration path \"" + spaced + "\" (\"" + spaced +
                                               "\") cannot be carried on the schedule tool's command line: it holds "
                                               "a blank, a quote, a backslash or a control character"}));
}

// Runs the command the way the program does, through CtlMain, so the choice of the command word is
// covered along with the flags, the printing and the exit status.
class CheckCommandTest : public CheckTest {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  // Callers pass only what follows the command word. The streams are local to the call, so each
  // outcome holds the output of one run.
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    // CtlMain expects the program name and the command word in front of the flags.
    args.insert(args.begin(), {"plovetctl", "check"});
    CtlContext context{[](std::string_view) { return std::string(); },
                       out,
                       err,
                       std::make_shared<plovet::testing::ScriptedHttpClient>(),
                       std::chrono::milliseconds(50),
                       nullptr,
                       nullptr,
                       installed_};
    const int status = CtlMain(args, context);
    return {status, out.str(), err.str()};
  }
  // Initialised from `dir_`, which belongs to the base class and is therefore already constructed.
  // Nothing exists at this path until a test writes it.
  std::string installed_ = dir_.File("installed/plovet.yaml");
};

// Compares the output byte for byte: errors first, without a line number, then the warning with
// one, then the summary.
TEST_F(CheckCommandTest, PrintsOneLinePerFindingThenTheSummaryAndExitsOneOnErrors) {
  const std::string bad = Write(Replaced(Replaced(kValid, "pullInterval: 5m", "pullIntervl: 5m"), "port: 8780", "port: 99999"));
  Outcome invalid = Run({"-config", bad});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.out, bad + ": error: invalid config: pullInterval must be a positive duration, got 0s\n" + bad +
                             ": error: invalid config: port must be from 0 to 65535 (0 lets the system choose), got 99999\n" +
                             bad + ":9: warning: unknown key \"pullIntervl\" (did you mean \"pullInterval\"?): the service "
                                   "ignores it\n" +
                             bad + ": invalid (2 errors, 1 warning): plovet run would stop at start\n");
  EXPECT_EQ(invalid.err, "");

  // Warnings alone leave the file valid.
  const std::string warned = Write(std::string(kValid) + "unknownKey: 1\n", "warned.yaml");
  Outcome valid = Run({"-config", warned});
  EXPECT_EQ(valid.status, 0);
  EXPECT_EQ(valid.out, warned + ":15: warning: unknown key \"unknownKey\": the service ignores it\n" + warned +
                           ": valid (0 errors, 1 warning)\n");

  // Without -config and AGENT_UNIT_CFG_DIR: the installed file.
  Write(kValid, "installed/plovet.yaml");
  // With no flag and a lookup that names no directory, the path comes from `installed_` in the
  // context.
  Outcome installed = Run({});
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.out, installed_ + ": valid (0 errors, 0 warnings)\n");

  // An undefined flag ends the command before any file is read: the usage goes to the error stream
  // and the output stream stays empty.
  Outcome usage = Run({"-verbose"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, ::testing::HasSubstr(kCheckUsage));
  EXPECT_EQ(usage.out, "");
}

// The file's keys and values and the path itself reach the operator's terminal: none of their
// control characters may reach it as they are.
TEST_F(CheckCommandTest, PrintsNoControlCharacterOfTheFileOrThePath) {
  const std::string file = Replaced(Replaced(kValid, "type: file", "type: \"\\e]0;owned\\a\\e[2J\""), "unitName: plovet",
                                    "unitName: plovet\n\"\\e[31mpullIntervl\\rx\": 1\n\"\\u009b2J\": 1");
  const std::string path = Write(file, "dir\x1b[8m/plovet.yaml");
  // The directory name holds a real ESC byte; this is the same path as it must be printed, with
  // the four visible characters \x1b in its place.
  const std::string shown = dir_.File("dir\\x1b[8m/plovet.yaml");
  Outcome checked = Run({"-config", path});
  EXPECT_EQ(checked.status, 1);
  // The schedule tool's command line could not carry that path either.
  const std::string quotedPath = "\"" + shown + "\"";
  // The two errors are the log type and the callback path. The path appears three times in the
  // second one, as the line's prefix and twice in the message, and must be escaped each time.
  EXPECT_EQ(checked.out, shown + ": error: Log type is invalid or empty: \\x1b]0;owned\\a\\x1b[2J\n" + shown +
                             ": error: configuration path " + quotedPath + " (" + quotedPath +
                             ") cannot be carried on the schedule tool's command line: it holds a blank, a quote, a "
                             "backslash or a control character\n" +
                             shown + ":2: warning: unknown key \"\\x1b[31mpullIntervl\\rx\": the service ignores it\n" + shown +
                             ":3: warning: unknown key \"\\u009b2J\": the service ignores it\n" + shown +
                             ": invalid (2 errors, 2 warnings): plovet run would stop at start\n");
}

// Checks that an oversized key is cut in the output but still reported as one ordinary warning,
// with exit status 0.
TEST_F(CheckCommandTest, AKeyAsLongAsTheFileIsShownByItsStart) {
  const std::string path = Write(std::string(kValid) + "? " + std::string(5000, 'k') + "\n: 1\n");
  Outcome checked = Run({"-config", path});
  EXPECT_EQ(checked.status, 0);
  // The first 2048 of the 5000 bytes remain. The note about the cut stands inside the quotes
  // because the key is bounded before it is quoted.
  EXPECT_EQ(checked.out, path + ":15: warning: unknown key \"" + std::string(2048, 'k') +
                             "...(truncated, 5000 bytes)\": the service ignores it\n" + path +
                             ": valid (0 errors, 1 warning)\n");
}

}  // namespace
}  // namespace plovet::ctl
