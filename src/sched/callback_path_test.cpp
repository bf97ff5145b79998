/*
 * Checks what CallbackPath makes of a path meant for the schedule tool's command line: either an
 * absolute path with dot segments resolved, or an error that begins with the kind of path named in
 * the second argument.
 */
#include "sched/callback_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace plovet::sched {
namespace {

using ::testing::HasSubstr;

TEST(CallbackPathTest, MakesThePathAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  // On Linux this link leads to the running binary, so the bare name is expected to give the test
  // executable itself and not a file in the working directory.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::pair<std::string, std::string> cases[] = {
      {"/etc/plovet/plovet.yaml", "/etc/plovet/plovet.yaml"},
      {"conf/plovet.yaml", cwd + "/conf/plovet.yaml"},
      {"./bin/../plovet", cwd + "/plovet"},
      // A bare name was found on PATH by whoever started us: the executable that is running.
      {"plovet", self},
  };
  for (const auto& [path, want] : cases) {
    auto got = CallbackPath(path, "configuration");
    ASSERT_TRUE(got) << path << ": " << got.error().message();
    EXPECT_EQ(*got, want) << path;
  }
}

TEST(CallbackPathTest, RefusesWhatTheToolWouldSplit) {
  for (const char* path : {"/opt/my dir/plovet.yaml", "/etc/plovet\t.yaml", "/etc/it's.yaml", "/etc/\"q\".yaml",
                           "/etc/back\\slash.yaml", "/etc/new\nline.yaml"}) {
    auto got = CallbackPath(path, "configuration");
    ASSERT_FALSE(got) << path;
    EXPECT_THAT(got.error().message(), HasSubstr("cannot be carried on the schedule tool's command line")) << path;
    EXPECT_THAT(got.error().message(), ::testing::StartsWith("configuration path ")) << path;
  }
  // Emptiness has a message of its own, apart from the one for characters.
  auto empty = CallbackPath("", "program");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "program path \"\" is empty");
}

}  // namespace
}  // namespace plovet::sched
