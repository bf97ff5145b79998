#include "sched/run_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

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

TEST(RunCommandTest, StringIsThePathAndTheArgumentsAfterTheProgramName) {
  EXPECT_EQ((Command{"/usr/sbin/kalvet", {"kalvet", "task", "guid", "X"}}.String()), "/usr/sbin/kalvet task guid X");
  EXPECT_EQ((Command{"/usr/sbin/kalvet", {}}.String()), "/usr/sbin/kalvet");
}

}  // namespace
}  // namespace plovet::sched
