/*
 * Runs a table of configured addresses through the whole of ListenAddress: the host to bind, the
 * loopback verdict, the published text and the warning.
 */
#include "server/listen_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plovet::server {
namespace {

using ::testing::HasSubstr;

TEST(ListenAddressTest, EmptyMeansLoopbackAndOthersAreHonouredWithAWarning) {
  struct Case {
    std::string configured;
    std::string host;
    std::string published;  // for port 8080
    // Decides which half of the log check applies: loopback rows must log nothing, the others must
    // warn. The rows cover both spellings of ::1, an IPv4 address mapped into IPv6, the addresses
    // that mean every interface, and a host name.
    bool loopback;
  } cases[] = {
      {"", "127.0.0.1", "127.0.0.1:8080", true},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1:8080", true},
      {"127.0.0.53", "127.0.0.53", "127.0.0.53:8080", true},
      {"::1", "::1", "[::1]:8080", true},
      {"[::1]", "::1", "[::1]:8080", true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]:8080", true},
      {"localhost", "localhost", "localhost:8080", true},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0:8080", false},
      {"::", "::", "[::]:8080", false},
      {"192.168.10.5", "192.168.10.5", "192.168.10.5:8080", false},
      {"fe80::1", "fe80::1", "[fe80::1]:8080", false},
      {"agent.example.org", "agent.example.org", "agent.example.org:8080", false},
  };
  for (const auto& c : cases) {
    // Names the address in a failure message, as all rows share the same checks.
    SCOPED_TRACE("address \"" + c.configured + "\"");
    ListenAddress listen = ListenAddress::FromConfigured(c.configured);
    EXPECT_EQ(listen.host, c.host);
    EXPECT_EQ(listen.loopback, c.loopback);
    EXPECT_EQ(listen.Published(8080), c.published);

    // A fresh sink for each row, so that its text holds only what this row logged.
    auto sink = std::make_shared<log::MemorySink>();
    log::Logger logger(sink, log::Format::Json, log::Level::Debug, "plovet");
    listen.WarnIfExposed(logger);
    if (c.loopback) {
      EXPECT_EQ(sink->Text(), "");
    } else {
      EXPECT_THAT(sink->Text(), HasSubstr("\"level\":\"warn\""));
      EXPECT_THAT(sink->Text(), HasSubstr("listens on " + c.host + ", which is not a loopback address"));
      EXPECT_THAT(sink->Text(), HasSubstr("\"address\":\"" + c.host + "\""));
    }
  }
}

}  // namespace
}  // namespace plovet::server
