#include "log/stdout_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace plovet::log {
namespace {

TEST(StdoutSinkTest, WritesEachRecordThroughAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    StdoutSink sink(fds[1]);
    sink.Write("first\n");
    sink.Write("second\n");
    // Nothing is held back for a flush: both records are readable before the sink goes away.
    char buf[64];
    std::string got;
    while (got.size() < 13) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "first\nsecond\n");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace plovet::log
