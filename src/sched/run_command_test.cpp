#include "sched/run_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace plovet::sched {
namespace {

Command Sh(const std::string& script, std::vector<std::string> extra = {}) {
  Command c{"/bin/sh", {"/bin/sh", "-c", script, "sh"}};
  c.Args.insert(c.Args.end(), extra.begin(), extra.end());
  return c;
}

TEST(RunCommandTest, ReturnsStandardOutputOnlyAndPassesArgumentsVerbatim) {
  // Each argument arrives as one word, nothing in it is interpreted, and standard error is left out.
  auto out = RunCommand(Sh("printf '%s|' \"$@\"; echo noise >&2; read x || printf 'stdin-empty'",
                           {"a b", "$(touch /tmp/x)", "'q'", ""}));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "a b|$(touch /tmp/x)|'q'||stdin-empty");
}

TEST(RunCommandTest, ReportsTheRunError) {
  struct Case {
    Command command;
    std::string want;
  };
  const Case cases[] = {
      {Sh("echo partial; exit 3"), "exit status 3"},
      {Sh("kill -9 $$"), "signal: killed"},
      {Command{"/nonexistent/kalvet", {"/nonexistent/kalvet", "get", "report"}},
       "fork/exec /nonexistent/kalvet: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto out = RunCommand(c.command);
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().message(), c.want);
  }
}

TEST(RunCommandTest, TheChildStartsWithACleanSignalState) {
  // A service ignores SIGPIPE and blocks signals in its threads; its children must not inherit that.
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  auto out = RunCommand(Command{"/bin/grep", {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_THAT(*out, ::testing::HasSubstr("SigBlk:\t0000000000000000\n"));
  auto ign = out->substr(out->find("SigIgn:\t") + 8, 16);
  EXPECT_EQ(std::stoull(ign, nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0u) << *out;
}

TEST(RunCommandTest, KillsARunawayWriter) {
  auto out = RunCommandLimited(Sh("while :; do echo yyyyyyyyyyyyyyyyyyyyyyy; done"), 1000);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "output of /bin/sh exceeds 1000 bytes");
  // Exactly the limit is still fine.
  auto exact = RunCommandLimited(Sh("printf 1234567890"), 10);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(*exact, "1234567890");
}

TEST(RunCommandTest, KillsAndReapsACommandThatOutlivesItsDeadline) {
  using namespace std::chrono_literals;
  // The command records its process id, then hangs: with its output still open, or after closing it.
  const std::string pid_file = ::testing::TempDir() + "run_command_hang.pid";
  struct Case {
    std::string name;
    std::string script;
  } cases[] = {
      {"output open", "echo $$ > \"$1\"; echo started; exec sleep 30"},
      {"output closed", "echo $$ > \"$1\"; exec sleep 30 >&-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(pid_file.c_str());
    auto start = std::chrono::steady_clock::now();
    auto out = RunCommandWithin(Sh(c.script, {pid_file}), 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "/bin/sh did not end within 300ms");
    EXPECT_LT(took, 10s);
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // Reaped, not left a zombie: the process id no longer names any process of ours.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  // Within its deadline a command runs as without one.
  auto quick = RunCommandWithin(Sh("echo fine"), 10s);
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(*quick, "fine\n");
  auto failing = RunCommandWithin(Sh("exit 4"), 10s);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "exit status 4");
}

TEST(RunCommandTest, StringIsThePathAndTheArgumentsAfterTheProgramName) {
  EXPECT_EQ((Command{"/usr/sbin/kalvet", {"kalvet", "task", "guid", "X"}}.String()), "/usr/sbin/kalvet task guid X");
  EXPECT_EQ((Command{"/usr/sbin/kalvet", {}}.String()), "/usr/sbin/kalvet");
}

}  // namespace
}  // namespace plovet::sched
