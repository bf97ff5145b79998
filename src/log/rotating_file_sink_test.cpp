/*
 * Exercises the sink on real files in a temporary directory, with a fake clock set to a fixed
 * instant so that the names of rotated files can be compared literally. Limits of a few bytes
 * force rotations after one or two records. TryWrite hands errors straight to the test, and
 * WaitForCleanUp comes before any check of removed or compressed files, because that work happens
 * on another thread.
 */
#include "log/rotating_file_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/fakes.h"

namespace plovet::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-09-08T15:29:05.123Z
const SystemTime kStart = std::chrono::sys_days{std::chrono::year{2026} / 9 / 8} + 15h + 29min + 5s + 123ms;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadGzip(const fs::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  // The marker keeps a missing archive apart from an empty one.
  if (f == nullptr) return "<unreadable>";
  std::string out;
  char buf[256];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// Directory order is unspecified, hence the sort. Stamped names then run from oldest to newest,
// and "alpha.log" follows them because '-' sorts before '.'.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RotatingFileSinkTest : public ::testing::Test {
 protected:
  RotatingFileOptions Options(int64_t max_size) {
    RotatingFileOptions o;
    // The "logs" directory is not made here, so tests that do not create it rely on the sink to do
    // so.
    o.filename = (dir_.path() / "logs" / "alpha.log").string();
    o.max_size_bytes = max_size;
    return o;
  }
  fs::path Logs() const { return dir_.path() / "logs"; }

  // Outlives the sinks, which are locals of the test bodies and join their worker before the
  // fixture goes.
  testing::TempDir dir_;
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>(kStart);
};

TEST_F(RotatingFileSinkTest, CreatesDirectoryAndFileOnFirstWriteAndAppendsToExisting) {
  {
    RotatingFileSink sink(Options(100), clock_);
    EXPECT_FALSE(fs::exists(Logs()));
    // A true Error is a failure, so ASSERT_FALSE means the write succeeded.
    ASSERT_FALSE(sink.TryWrite("one\n"));
    EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "one\n");
    struct stat st {};
    ASSERT_EQ(::stat((Logs() / "alpha.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The first sink has closed the file by now; this one has no state of its own and must find and
  // append to what is on disk.
  RotatingFileSink again(Options(100), clock_);
  ASSERT_FALSE(again.TryWrite("two\n"));
  EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "one\ntwo\n");
}

TEST_F(RotatingFileSinkTest, RotatesToUtcTimeStampedNameWhenFull) {
  RotatingFileSink sink(Options(10), clock_);
  ASSERT_FALSE(sink.TryWrite("12345\n"));
  ASSERT_FALSE(sink.TryWrite("123\n"));  // exactly fills the file
  clock_->Advance(1s);
  // 6 + 4 bytes reached the limit of 10, so this record rotates. The stamp expected below has
  // second 06, the time of the rotation, not of the first record.
  ASSERT_FALSE(sink.TryWrite("abc\n"));
  EXPECT_EQ(Names(Logs()), (std::vector<std::string>{"alpha-2026-09-08T15-29-06.123.log", "alpha.log"}));
  EXPECT_EQ(ReadFile(Logs() / "alpha-2026-09-08T15-29-06.123.log"), "12345\n123\n");
  EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "abc\n");
}

// The clock stands still and each record fills the file. The second rotation finds .123 taken and
// moves on to .124.
TEST_F(RotatingFileSinkTest, RotationsWithinOneMillisecondKeepEveryFile) {
  RotatingFileSink sink(Options(4), clock_);
  for (const char* line : {"aaa\n", "bbb\n", "ccc\n"}) ASSERT_FALSE(sink.TryWrite(line));
  EXPECT_EQ(Names(Logs()), (std::vector<std::string>{"alpha-2026-09-08T15-29-05.123.log",
                                                     "alpha-2026-09-08T15-29-05.124.log", "alpha.log"}));
  EXPECT_EQ(ReadFile(Logs() / "alpha-2026-09-08T15-29-05.123.log"), "aaa\n");
  EXPECT_EQ(ReadFile(Logs() / "alpha-2026-09-08T15-29-05.124.log"), "bbb\n");
}

// 10 bytes on disk plus 3 new ones pass the limit of 12, so the leftover file is set aside before
// the first write.
TEST_F(RotatingFileSinkTest, ExistingFileThatWouldOverflowIsRotatedOnOpen) {
  fs::create_directories(Logs());
  std::ofstream(Logs() / "alpha.log") << "0123456789";
  RotatingFileSink sink(Options(12), clock_);
  ASSERT_FALSE(sink.TryWrite("xy\n"));
  EXPECT_EQ(ReadFile(Logs() / "alpha-2026-09-08T15-29-05.123.log"), "0123456789");
  EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "xy\n");
}

TEST_F(RotatingFileSinkTest, RecordLargerThanTheLimitIsRefused) {
  RotatingFileSink sink(Options(4), clock_);
  Error err = sink.TryWrite("too long\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "write length 9 exceeds maximum file size 4");
}

TEST_F(RotatingFileSinkTest, KeepsOnlyMaxBackupsNewestFirst) {
  auto options = Options(4);
  options.max_backups = 2;
  RotatingFileSink sink(options, clock_);
  // Each round leaves 3 + 1 = 4 bytes, a full file. The rotations therefore come with r2, r3 and
  // r4, at 15:30, 15:31 and 15:32, and the limit of two removes the 15:30 file holding r1.
  for (const char* line : {"r1\n", "r2\n", "r3\n", "r4\n"}) {
    ASSERT_FALSE(sink.TryWrite(line));
    ASSERT_FALSE(sink.TryWrite("."));  // fills the file so the next line rotates
    clock_->Advance(1min);
  }
  sink.WaitForCleanUp();
  EXPECT_EQ(Names(Logs()), (std::vector<std::string>{"alpha-2026-09-08T15-31-05.123.log",
                                                     "alpha-2026-09-08T15-32-05.123.log", "alpha.log"}));
  EXPECT_EQ(ReadFile(Logs() / "alpha-2026-09-08T15-32-05.123.log"), "r3\n.");
}

TEST_F(RotatingFileSinkTest, RemovesRotatedFilesOlderThanMaxAgeAndIgnoresForeignFiles) {
  fs::create_directories(Logs());
  std::ofstream(Logs() / "alpha-2026-09-01T00-00-00.000.log") << "old";
  std::ofstream(Logs() / "alpha-2026-09-07T00-00-00.000.log") << "recent";
  std::ofstream(Logs() / "alpha-notatime.log") << "foreign";
  std::ofstream(Logs() / "beta-2026-09-01T00-00-00.000.log") << "other log";
  auto options = Options(100);
  // Three days back from the start is 5 September 15:29, so the file of the 1st goes and that of
  // the 7th stays. The other two are kept because one has no valid stamp and one lacks the prefix.
  options.max_age_days = 3;
  RotatingFileSink sink(options, clock_);
  // No rotation is needed: opening the log for the first record already asks for a clean-up.
  ASSERT_FALSE(sink.TryWrite("x\n"));
  sink.WaitForCleanUp();
  EXPECT_EQ(Names(Logs()), (std::vector<std::string>{"alpha-2026-09-07T00-00-00.000.log", "alpha-notatime.log",
                                                     "alpha.log", "beta-2026-09-01T00-00-00.000.log"}));
}

TEST_F(RotatingFileSinkTest, CompressesRotatedFiles) {
  auto options = Options(8);
  options.compress = true;
  RotatingFileSink sink(options, clock_);
  ASSERT_FALSE(sink.TryWrite("first\n"));
  // 6 + 7 bytes exceed the limit of 8, so the file with "first" is rotated and handed to the
  // compressor.
  ASSERT_FALSE(sink.TryWrite("second\n"));
  sink.WaitForCleanUp();
  EXPECT_EQ(Names(Logs()), (std::vector<std::string>{"alpha-2026-09-08T15-29-05.123.log.gz", "alpha.log"}));
  EXPECT_EQ(ReadGzip(Logs() / "alpha-2026-09-08T15-29-05.123.log.gz"), "first\n");
  EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "second\n");
}

// A log file that cannot be opened (a read-only or full file system, here a link into nowhere)
// fails every record: the clean-up of rotated files, whose compression fails there too, is not
// tried again for each of them, and the error output hears of the failure once. Once the file
// opens again the clean-up runs.
TEST_F(RotatingFileSinkTest, ALogThatCannotBeOpenedRetriesNoCleanUpPerRecord) {
  fs::create_directories(Logs());
  std::ofstream(Logs() / "alpha-2026-09-07T00-00-00.000.log") << "rotated before the disk filled";
  // The link's target directory does not exist, so stat finds no file and the open that should
  // create it fails too.
  fs::create_symlink(dir_.path() / "gone" / "alpha.log", Logs() / "alpha.log");
  auto options = Options(100);
  options.compress = true;
  // Atomic because the compressor runs on the sink's worker while the test reads the count.
  std::atomic<int> compressions{0};
  auto errors = std::make_shared<MemorySink>();
  RotatingFileSink sink(
      options, clock_,
      [&](const std::string& src, const std::string&) {
        ++compressions;
        return Error("failed to compress log file: " + src);
      },
      errors);
  for (int i = 0; i < 200; ++i) {
    sink.Write("record\n");
    sink.WaitForCleanUp();
  }
  EXPECT_EQ(compressions.load(), 0);
  // The clock is not moved during the loop, so no periodic count of lost records falls due after
  // the first line.
  EXPECT_EQ(errors->Lines().size(), 1u) << errors->Lines().back();

  // Removes the link itself. The next record then creates a regular file, and that opening asks
  // for the one pass that meets the single rotated file.
  fs::remove(Logs() / "alpha.log");
  sink.Write("record\n");
  sink.WaitForCleanUp();
  EXPECT_EQ(compressions.load(), 1);
  EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "record\n");
}

// A disk that fills in the middle of a record (here the file size limit of the process, which
// cuts a write short as a full disk does) must not leave half a record for the next one to run on:
// every line of the file stays a whole record.
TEST_F(RotatingFileSinkTest, ARecordCutShortByAFullDiskIsTakenBack) {
  RotatingFileSink sink(Options(1000), clock_);
  ASSERT_FALSE(sink.TryWrite("first record\n"));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write fails with an error instead.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so it can be raised again without privileges.
  struct rlimit limit = old;
  limit.rlim_cur = 20;  // room for 7 bytes of the next record
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The file holds 13 bytes and this record needs 14, so it is cut at byte 20 and the sink has to
  // truncate back to 13.
  Error err = sink.TryWrite("second record\n");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // Checked only after the limit and the handler are restored: a failed ASSERT leaves the test at
  // once, and later tests would run under the limit.
  ASSERT_TRUE(err);
  ASSERT_FALSE(sink.TryWrite("third record\n"));
  EXPECT_EQ(ReadFile(Logs() / "alpha.log"), "first record\nthird record\n");
}

}  // namespace
}  // namespace plovet::log
