#include "log/write_failure_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/rotating_file_sink.h"
#include "testing/fakes.h"

namespace plovet::log {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class WriteFailureReportTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>(SystemTime{} + 1000h);
  std::shared_ptr<MemorySink> out_ = std::make_shared<MemorySink>();
  const Error full_{"failed to write log file: No space left on device"};
};

TEST_F(WriteFailureReportTest, AFloodOfFailuresGetsOneLineAMinuteAndOneWhenWritingWorksAgain) {
  WriteFailureReport report(clock_, out_);
  report.Written();  // nothing to tell while all is well
  for (int i = 0; i < 1000; ++i) {
    report.Failed(full_);
    clock_->Advance(50ms);
  }
  // 50 s of failures: the first one alone was told.
  EXPECT_THAT(out_->Lines(), ElementsAre("log write error: failed to write log file: No space left on device\n"));
  clock_->Advance(10s);
  report.Failed(full_);  // a minute after the first line
  report.Failed(full_);
  report.Written();
  report.Written();
  EXPECT_THAT(out_->Lines(),
              ElementsAre("log write error: failed to write log file: No space left on device\n",
                          "log write error: 1000 more records lost: failed to write log file: No space left on device\n",
                          "log write error: writing works again; 1002 records were lost\n"));
  // A failure a minute after the last line is a new one, told at once.
  clock_->Advance(1min);
  report.Failed(Error("can't open new logfile: Permission denied"));
  EXPECT_EQ(out_->Lines().back(), "log write error: can't open new logfile: Permission denied\n");
}

// A nearly full disk lets some records through between the lost ones: each new failure within a
// minute of the last line is counted, not told, so the error output stays at a line or two a minute.
TEST_F(WriteFailureReportTest, WritingThatFailsAndWorksByTurnsGetsNoMoreLinesThanAFailureThatLasts) {
  WriteFailureReport report(clock_, out_);
  for (int i = 0; i < 2300; ++i) {  // 115 s, a failed and a written record every 100 ms
    report.Failed(full_);
    report.Written();
    clock_->Advance(50ms);
  }
  const std::string failed = "log write error: failed to write log file: No space left on device\n";
  EXPECT_THAT(out_->Lines(), ElementsAre(failed, "log write error: writing works again; 1 records were lost\n", failed,
                                         "log write error: writing works again; 1200 records were lost\n"));
  // A failure that is over before a minute has passed since the last line is told once it has.
  clock_->Advance(1s);
  report.Failed(full_);
  report.Written();
  EXPECT_EQ(out_->Lines().size(), 4u);
  clock_->Advance(1min);
  report.Written();
  EXPECT_EQ(out_->Lines().back(),
            "log write error: writing works again; 1100 records were lost: failed to write log file: No space left on "
            "device\n");
  report.Written();
  EXPECT_EQ(out_->Lines().size(), 5u);
  // A clock set back (the time of the system corrected) does not silence the next failure for as long.
  clock_->Advance(-1h);
  report.Failed(full_);
  EXPECT_EQ(out_->Lines().size(), 6u);
}

TEST_F(WriteFailureReportTest, LostRecordsNotYetToldAreToldAtTheEnd) {
  {
    WriteFailureReport report(clock_, out_);
    report.Failed(full_);
    report.Failed(full_);
    report.Failed(full_);
  }
  EXPECT_THAT(out_->Lines(),
              ElementsAre("log write error: failed to write log file: No space left on device\n",
                          "log write error: 2 more records lost: failed to write log file: No space left on device\n"));
  out_ = std::make_shared<MemorySink>();
  { WriteFailureReport quiet(clock_, out_); }
  EXPECT_TRUE(out_->Lines().empty());
}

TEST_F(WriteFailureReportTest, AFullDeviceUnderTheFileSinkFillsTheErrorOutputOnce) {
  RotatingFileOptions options;
  options.filename = "/dev/full";  // every write fails with "No space left on device"
  RotatingFileSink sink(options, clock_, nullptr, out_);
  for (int i = 0; i < 500; ++i) sink.Write("record\n");
  ASSERT_EQ(out_->Lines().size(), 1u);
  EXPECT_EQ(out_->Lines()[0], "log write error: failed to write log file: No space left on device\n");
}

}  // namespace
}  // namespace plovet::log
