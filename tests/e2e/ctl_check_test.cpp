// `plovetctl check` as the operator runs it before a restart, beside the real `plovet run`: the
// installed configuration passes, and a configuration that the service refuses fails the check
// with the service's own error.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;

struct CheckRun {
  int status = -1;
  std::string output;
};

class CtlCheckTest : public ServiceTest {
 protected:
  // Writes `settings_` as StartPlovet does.
  std::string WriteConfig(const std::string& name) {
    std::ofstream config(Path(name));
    for (const auto& [key, value] : settings_) config << key << ":" << (value.starts_with('\n') ? "" : " ") << value << "\n";
    return Path(name);
  }
  // plovetctl check on `path`: its exit status and its standard output and error together.
  CheckRun Check(const std::string& path) {
    const std::string output = Path("check-" + std::to_string(++runs_) + ".out");
    ChildProcess ctl({PLOVETCTL_EXECUTABLE, "check", "-config", path}, {}, output);
    auto status = ctl.WaitExit(30s);
    CheckRun run;
    if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
    run.output = ReadFile(output);
    return run;
  }
  // plovet run on the settings, without the agent core: its exit status.
  int RunWithoutAgentCore() {
    StartPlovet();
    auto status = plovet_->WaitExit(30s);
    plovet_.reset();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  int runs_ = 0;
};

TEST_F(CtlCheckTest, TheInstalledConfigurationPassesWithoutAWarning) {
  CheckRun run = Check(PLOVET_EXAMPLE_CONFIG);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, std::string(PLOVET_EXAMPLE_CONFIG) + ": valid (0 errors, 0 warnings)\n");
}

TEST_F(CtlCheckTest, WhatRunRefusesAtStartFailsTheCheckWithTheSameError) {
  // The fixture's settings start a service.
  CheckRun valid = Check(WriteConfig("valid.yaml"));
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, Path("valid.yaml") + ": valid (0 errors, 0 warnings)\n");

  // A misspelt pull period and a port beyond the range.
  settings_["pullIntervl"] = settings_.at("pullInterval");
  settings_.erase("pullInterval");
  settings_["port"] = "99999";
  const std::string path = WriteConfig("plovet.yaml");
  CheckRun invalid = Check(path);
  EXPECT_EQ(invalid.status, 1);
  const std::string pullError = "invalid config: pullInterval must be a positive duration, got 0s";
  const std::string portError = "invalid config: port must be from 0 to 65535 (0 lets the system choose), got 99999";
  EXPECT_NE(invalid.output.find(path + ": error: " + pullError + "\n" + path + ": error: " + portError + "\n"),
            std::string::npos)
      << invalid.output;
  EXPECT_NE(invalid.output.find(": warning: unknown key \"pullIntervl\" (did you mean \"pullInterval\"?): the "
                                "service ignores it\n"),
            std::string::npos)
      << invalid.output;
  EXPECT_NE(invalid.output.find(path + ": invalid (2 errors, 1 warning): plovet run would stop at start\n"),
            std::string::npos)
      << invalid.output;

  // The service stops on the first of them, before it asks the agent core anything.
  EXPECT_EQ(RunWithoutAgentCore(), 1);
  EXPECT_TRUE(Logged("Error while creating a server", {{"error", pullError}})) << Logs();

  // And on the port alone, which it used to find only when it began to listen.
  settings_["pullInterval"] = settings_.at("pullIntervl");
  settings_.erase("pullIntervl");
  std::remove(Path("plovet.log").c_str());
  CheckRun portOnly = Check(WriteConfig("plovet.yaml"));
  EXPECT_EQ(portOnly.status, 1);
  EXPECT_EQ(portOnly.output, path + ": error: " + portError + "\n" + path +
                                 ": invalid (1 error, 0 warnings): plovet run would stop at start\n");
  EXPECT_EQ(RunWithoutAgentCore(), 1);
  EXPECT_TRUE(Logged("Error while creating a server", {{"error", portError}})) << Logs();
}

}  // namespace
}  // namespace plovet::e2e
