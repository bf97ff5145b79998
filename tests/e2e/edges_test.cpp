// The edges of the real `plovet run`: requests no handler should see, and more connections than
// descriptors, before the agent's registration. The service answers what it can and goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/raw_socket.h"
#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

const std::string kHealthz = "/api/plovet/v1/healthz";

class EdgesTest : public ServiceTest {
 protected:
  void Start() {
    scenario_["registration"] = "none";
    settings_["pullInterval"] = settings_["reportInterval"] = "1h";
    StartSim();
    StartPlovet();
    location_ = AwaitPublishedLocation();
    ASSERT_FALSE(location_.empty()) << Logs();
    port_ = std::stoi(location_.substr(location_.rfind(':') + 1));
  }

  int Healthz() const {
    auto answer = Exchange("", ipc::HttpRequest{"GET", location_ + kHealthz, {}, ""});
    return answer ? answer->status : -1;
  }
  bool Running() { return !plovet_->WaitExit(0ms).has_value(); }

  std::string location_;
  int port_ = 0;
};

TEST_F(EdgesTest, AnOversizedHeaderIsAnswered431AndTheServiceGoesOn) {
  Start();
  for (const std::string& field : {"X-Big: " + std::string(64 * 1024, 'v'), std::string(64 * 1024, 'N') + ": x"}) {
    RawConnection conn = RawConnection::Tcp(port_);
    conn.Send("GET " + kHealthz + " HTTP/1.1\r\nHost: x\r\n" + field + "\r\n\r\n");
    EXPECT_THAT(conn.ReadResponse(), ::testing::StartsWith("HTTP/1.1 431 "));
    EXPECT_TRUE(conn.WaitClosed());
  }
  EXPECT_TRUE(Running()) << ReadFile(Path("plovet.out"));
  EXPECT_EQ(Healthz(), 200);
}

// Under a descriptor limit of 256, 300 idle connections: the service neither ends nor stops
// answering a new client.
TEST_F(EdgesTest, MoreIdleConnectionsThanDescriptorsLeaveTheServiceAnswering) {
  plovet_launcher_ = {"/usr/bin/prlimit", "--nofile=256:256"};
  Start();
  // Under UBSan the first check of an object's type reads memory through a pipe, which needs two
  // descriptors: a first request takes the server's paths while there are some.
  ASSERT_EQ(Healthz(), 200);
  std::vector<RawConnection> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(RawConnection::Tcp(port_));
  for (auto& conn : idle) ASSERT_TRUE(conn.connected());
  std::this_thread::sleep_for(300ms);  // the service accepts what it can
  EXPECT_EQ(Healthz(), 200) << Logs();
  EXPECT_TRUE(Running()) << ReadFile(Path("plovet.out"));
  EXPECT_TRUE(Logged("HTTP accept failed")) << "the shortage is logged";
  idle.clear();
  EXPECT_EQ(Healthz(), 200);
  EXPECT_TRUE(Running());
}

}  // namespace
}  // namespace plovet::e2e
