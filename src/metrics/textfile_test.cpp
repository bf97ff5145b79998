/*
 * Exercises the atomic replacement and the publish and withdraw life cycle on real files in a
 * temporary directory. After most operations the tests list the directory as well as reading the
 * page, because a leftover temporary file would otherwise go unnoticed. An Error converts to true
 * when it holds a failure, so ASSERT_FALSE on a call means that it succeeded.
 */
#include "metrics/textfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/fakes.h"

namespace plovet::metrics {
namespace {

using ::testing::HasSubstr;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Hidden names are included, which matters here because the temporary files begin with a dot. The
// order is whatever the file system gives, so a test expecting several names has to sort them.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

TEST(TextfileTest, ReplacesTheFileReadableByAllAndLeavesNothingElse) {
  testing::TempDir dir;
  const std::string path = dir.File("plovet.prom");
  // Longer than the new page, so overwriting in place without truncating would leave a visible
  // tail.
  std::ofstream(path) << "old page that is longer than the new one\n";
  ASSERT_FALSE(WriteTextfile(path, "new 1\n"));
  EXPECT_EQ(Read(path), "new 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. mkstemp alone would give 0600, so this checks that the mode
  // is set explicitly.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"plovet.prom"});
}

TEST(TextfileTest, AMissingDirectoryIsAnErrorNamingThePath) {
  testing::TempDir dir;
  const std::string path = dir.File("absent/plovet.prom");
  Error err = WriteTextfile(path, "x 1\n");
  ASSERT_TRUE(err);
  // The message names the target the caller passed and not the temporary file, which could not be
  // created.
  EXPECT_THAT(err.message(), HasSubstr(path));
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(TextfileTest, ATargetThatCannotBeReplacedLeavesNoTemporaryFile) {
  testing::TempDir dir;
  // A directory in the way: the rename fails.
  std::filesystem::create_directories(dir.File("plovet.prom/inside"));
  Error err = WriteTextfile(dir.File("plovet.prom"), "x 1\n");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("renaming"));
  // The one name left is the blocking directory itself; the temporary file, complete by the time
  // the rename failed, has been removed.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"plovet.prom"});
}

TEST(MetricsTextfileTest, WithdrawRemovesTheFileAndRefusesLaterPages) {
  testing::TempDir dir;
  MetricsTextfile textfile(dir.File("plovet.prom"));
  ASSERT_FALSE(textfile.Publish("plovet_registered 1\n"));
  EXPECT_EQ(Read(textfile.path()), "plovet_registered 1\n");
  ASSERT_FALSE(textfile.Withdraw());
  EXPECT_FALSE(std::filesystem::exists(textfile.path()));
  // A step that ends during the stop must not bring the page back.
  ASSERT_FALSE(textfile.Publish("plovet_registered 1\n"));
  EXPECT_TRUE(Names(dir.path()).empty());
  // A second Withdraw returns no error, as the object already counts as withdrawn.
  EXPECT_FALSE(textfile.Withdraw());
}

// A process killed between writing its temporary file and renaming it leaves the temporary file
// behind; the next one removes such leftovers of its own file, and nothing else, with its first page.
TEST(MetricsTextfileTest, TheFirstPageRemovesTemporaryFilesThatAKilledWriterLeft) {
  testing::TempDir dir;
  // The first two names have the prefix and six more characters, so they go. The others each miss
  // one condition: too long, another target's name, no leading dot.
  for (const char* name : {".plovet.prom.Ab12Cd", ".plovet.prom.x_Y9zz", ".plovet.prom.Ab12Cd.keep", ".other.prom.Ab12Cd",
                           "plovet.prom.Ab12Cd"}) {
    std::ofstream(dir.File(name)) << "half a page";
  }
  MetricsTextfile textfile(dir.File("plovet.prom"));
  ASSERT_FALSE(textfile.Publish("plovet_registered 1\n"));
  std::vector<std::string> names = Names(dir.path());
  // Directory order is unspecified. In byte order the dot sorts before letters, so the hidden
  // names come first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.prom.Ab12Cd", ".plovet.prom.Ab12Cd.keep", "plovet.prom",
                                             "plovet.prom.Ab12Cd"}));
}

TEST(MetricsTextfileTest, WithdrawingAFileThatIsGoneIsNoErrorButOneThatStaysIs) {
  testing::TempDir dir;
  MetricsTextfile never(dir.File("plovet.prom"));
  // No page was ever published, so the unlink finds nothing, which counts as success.
  EXPECT_FALSE(never.Withdraw());
  // A directory in the place of the file cannot be unlinked.
  std::filesystem::create_directories(dir.File("busy.prom"));
  MetricsTextfile blocked(dir.File("busy.prom"));
  // unlink refuses a directory with an error other than ENOENT, so this failure is passed on to
  // the caller.
  Error err = blocked.Withdraw();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), HasSubstr("removing " + dir.File("busy.prom")));
}

}  // namespace
}  // namespace plovet::metrics
