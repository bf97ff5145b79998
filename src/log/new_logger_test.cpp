/*
 * Pins down how a log configuration turns into a level, a list of faults and a working logger. The
 * validation tests compare error texts in full, so a changed wording or order of checks fails
 * them. The last two tests build file loggers in a temporary directory, write a few records and
 * match the file against a pattern, because the time in a record differs from run to run.
 */
#include "log/new_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/fakes.h"

namespace plovet::log {
namespace {

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch in the
// caller's expectation.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty level stands for Info, and the three spellings of warn show that case does not matter.
TEST(LogLevelTest, AcceptsNamesAsWrittenOrInLowerCase) {
  struct Case {
    const char* text;
    Level want;
  } cases[] = {
      {"", Level::Info},         {"debug", Level::Debug},   {"DEBUG", Level::Debug}, {"info", Level::Info},
      {"WARN", Level::Warn},     {"Warn", Level::Warn},     {"wArN", Level::Warn},   {"error", Level::Error},
      {"dpanic", Level::DPanic}, {"Panic", Level::Panic},   {"FATAL", Level::Fatal},
  };
  for (const auto& c : cases) {
    LogConfig config;
    config.Level = c.text;
    auto got = config.LogLevel();
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Near misses are refused: "warning" is no alias of warn, and the blank in " info" is not
  // trimmed.
  for (const char* bad : {"verbose", "warning", " info", "trace"}) {
    LogConfig config;
    config.Level = bad;
    auto got = config.LogLevel();
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message(), std::string("Not valid logger level [") + bad + "]");
  }
}

// Rows with several bad settings expect the first fault only: syslog with xml and verbose names
// the type, stdout with xml and verbose the encoder. "File" and "JSON" show that type and format,
// unlike the level, are case-sensitive.
TEST(NewLoggerTest, ChecksTypeThenEncoderThenLevel) {
  struct Case {
    const char* type;
    const char* format;
    const char* level;
    const char* want;
  } cases[] = {
      {"", "json", "info", "Log type is invalid or empty: "},
      {"File", "json", "info", "Log type is invalid or empty: File"},
      {"syslog", "xml", "verbose", "Log type is invalid or empty: syslog"},
      {"stdout", "xml", "verbose", "Not available encoder < xml >. Valid encoders [json, text]"},
      {"file", "JSON", "info", "Not available encoder < JSON >. Valid encoders [json, text]"},
      {"stdout", "text", "verbose", "Not valid logger level [verbose]"},
  };
  for (const auto& c : cases) {
    LogConfig config;
    config.Type = c.type;
    config.Format = c.format;
    config.Level = c.level;
    config.Filename = "/nonexistent/never-written.log";
    auto got = NewLogger(config, "alpha");
    ASSERT_FALSE(got.has_value()) << c.type << "/" << c.format << "/" << c.level;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(NewLoggerTest, LogConfigFaultsListsEveryBadSettingInTheSameOrder) {
  LogConfig bad;
  bad.Type = "syslog";
  bad.Format = "xml";
  bad.Level = "verbose";
  std::vector<std::string> texts;
  for (const Error& fault : LogConfigFaults(bad)) texts.push_back(fault.message());
  EXPECT_EQ(texts, (std::vector<std::string>{"Log type is invalid or empty: syslog",
                                             "Not available encoder < xml >. Valid encoders [json, text]",
                                             "Not valid logger level [verbose]"}));
  // Only the type has to be set; the default format and level pass the checks.
  LogConfig good;
  good.Type = "stdout";
  EXPECT_TRUE(LogConfigFaults(good).empty());
}

TEST(NewLoggerTest, FileLoggerWritesTextByDefaultAtItsLevel) {
  testing::TempDir dir;
  LogConfig config;
  config.Type = "file";
  config.Level = "WARN";
  config.Filename = dir.File("logs/alpha.log");
  auto logger = NewLogger(config, "alpha");
  ASSERT_TRUE(logger.has_value()) << logger.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs")) << "nothing is created before the first record";

  (*logger)->Info("hidden");
  (*logger)->Warn("shown", {Int("n", 1)});
  (*logger)->Error("also shown");
  const std::string text = ReadFile(config.Filename);
  // The pattern has to match the whole text, so a leaked "hidden" record would fail here too. A
  // record without fields ends right after its message, with no trailing tab.
  EXPECT_THAT(text, ::testing::MatchesRegex("[0-9-]+T[0-9:.]+(Z|[+-][0-9]{4})\tWARN\tshown\t\\{\"n\":1\\}\n"
                                            "[^\t]+\tERROR\talso shown\n"));
}

TEST(NewLoggerTest, JsonFormatNamesTheSource) {
  testing::TempDir dir;
  LogConfig config;
  config.Type = "file";
  config.Format = "json";
  config.Filename = dir.File("beta.log");
  // The second argument becomes the "source" of each JSON record. The level is left at its
  // default, which drops the Debug record below.
  auto logger = NewLogger(config, "beta");
  ASSERT_TRUE(logger.has_value());
  (*logger)->Debug("below info");
  (*logger)->Info("hello");
  EXPECT_THAT(ReadFile(config.Filename),
              ::testing::MatchesRegex("\\{\"level\":\"info\",\"time\":\"[^\"]+\",\"source\":\"beta\",\"msg\":\"hello\"\\}\n"));
}

}  // namespace
}  // namespace plovet::log
