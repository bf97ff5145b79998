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
  // A failure after the recovery is a new one, told at once.
  report.Failed(Error("can't open new logfile: Permission denied"));
  EXPECT_EQ(out_->Lines().back(), "log write error: can't open new logfile: Permission denied\n");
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
