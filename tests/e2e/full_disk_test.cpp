// The real `plovet run` with its database and its log on a file system that fills up: the service
// survives, tells the failure where operators look (the pull's record, a metric) without flooding
// standard error, and stores everything once there is room again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kBase = "/api/plovet/v1";

int CountLines(const std::string& text, const std::string& part) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

class FullDiskTest : public ServiceTest {
 protected:
  // An 8 MB file system of its own for the database and the log, mounted in a mount namespace of
  // this test's thread alone (the children started from it share it), so that nothing outlives
  // the test even when it is killed.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    std::filesystem::create_directories(Disk());
    ASSERT_EQ(::mount("plovet-full-disk", Disk().c_str(), "tmpfs", 0, "size=8m,mode=0700"), 0) << std::strerror(errno);
    mounted_ = true;
    settings_["databaseFile"] = Disk() + "/plovet.db";
    env_["AGENT_UNIT_LOG_DIR"] = Disk();
    settings_["pullInterval"] = "1s";
    // Info records alone: once there is room again, the log must not fill the disk by itself.
    settings_["log"] = "\n  type: file\n  level: info\n  format: json";
  }
  void TearDown() override {
    ServiceTest::TearDown();
    if (mounted_) ::umount2(Disk().c_str(), MNT_DETACH);
  }
  std::string Disk() const { return Path("disk"); }

  // Fills the file system to the last byte.
  void Fill() {
    std::ofstream filler(Disk() + "/filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  Json Get(const std::string& route) const {
    auto answer = Exchange("", ipc::HttpRequest{"GET", location_ + kBase + route, {}, ""});
    if (!answer || answer->status != 200) return Json();
    return route == "/steps" ? Json::parse(answer->body, nullptr, false) : Json(answer->body);
  }
  double FailedWrites() const {
    const std::string page = Get("/metrics").get<std::string>();
    const std::string name = "plovet_storage_write_failures_total ";
    const auto at = page.find("\n" + name);
    return at == std::string::npos ? -1 : std::stod(page.substr(at + 1 + name.size()));
  }

  bool mounted_ = false;
  std::string location_;
};

TEST_F(FullDiskTest, APullThatCannotStoreIsAFailureAndTheServiceRecoversWhenThereIsRoom) {
  StartSim();
  StartPlovet();
  location_ = AwaitPublishedLocation();
  ASSERT_FALSE(location_.empty()) << Logs();
  AwaitFirstPull();
  ASSERT_EQ(FailedWrites(), 0);

  Fill();
  Json applications = Json::array(), policies = Json::array();
  for (int i = 0; i < 300; ++i) {
    applications.push_back(Application("ctx-" + std::to_string(i), "pol-" + std::to_string(i), "policy.backup", 1));
    policies.push_back(Policy("pol-" + std::to_string(i), "policy.backup"));
  }
  PolmLists(applications, policies);
  // The pull goes on past each application that it cannot store, and its record tells it.
  Json pull;
  ASSERT_TRUE(Eventually(
      [&] {
        pull = Get("/steps")["steps"]["pull"];
        return pull.is_object() && pull["lastError"].is_string() &&
               pull["lastError"].get<std::string>().find("new applications") != std::string::npos;
      },
      20s))
      << pull.dump() << ReadFile(Path("plovet.out"));
  EXPECT_THAT(pull["lastError"].get<std::string>(), HasSubstr("of 300 new applications: database or disk is full"));
  EXPECT_GE(pull["failures"].get<int>(), 1);
  EXPECT_GT(FailedWrites(), 0);
  // A few more pulls into the full disk: the log records are lost, standard error hears of it once
  // (and, when a record cut short was taken back and smaller ones fit in its room, once of that).
  const int runs = pull["runs"].get<int>();
  ASSERT_TRUE(Eventually([&] { return Get("/steps")["steps"]["pull"]["runs"].get<int>() >= runs + 3; }, 20s));
  const int linesWhileFull = CountLines(ReadFile(Path("plovet.out")), "log write error");
  EXPECT_GE(linesWhileFull, 1);
  EXPECT_LE(linesWhileFull, 2) << ReadFile(Path("plovet.out"));

  std::filesystem::remove(Disk() + "/filler");
  ASSERT_TRUE(Eventually([&] { return CountRows("applications") == 300; }, 20s)) << ReadFile(Path("plovet.out"));
  ASSERT_TRUE(Eventually([&] { return Get("/steps")["steps"]["pull"]["lastError"].is_null(); }, 20s));
  ASSERT_TRUE(Eventually(
      [&] { return CountLines(ReadFile(Path("plovet.out")), "log write error: writing works again") >= 1; }, 10s))
      << ReadFile(Path("plovet.out"));
  EXPECT_LE(CountLines(ReadFile(Path("plovet.out")), "log write error"), linesWhileFull + 1);
  // The log is written again, every line of it a whole record, and the process ends as it should.
  EXPECT_THAT(ReadFile(Disk() + "/plovet.log"), HasSubstr("Starting pull by"));
  std::istringstream log(ReadFile(Disk() + "/plovet.log"));
  for (std::string line; std::getline(log, line);) {
    EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << "half a record: " << line;
  }
  StopPlovet();
}


// A start on a full disk (the database still to be created and migrated): the service cannot
// start and says so, without a flood; once there is room a new start migrates and runs.
TEST_F(FullDiskTest, AStartOnAFullDiskFailsCleanlyAndTheNextStartWithRoomMigrates) {
  StartSim();
  Fill();
  StartPlovet();
  auto status = plovet_->WaitExit(60s);
  ASSERT_TRUE(status.has_value()) << "plovet did not end on a full disk\n" << ReadFile(Path("plovet.out"));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n" << ReadFile(Path("plovet.out"));
  EXPECT_LE(CountLines(ReadFile(Path("plovet.out")), "\n"), 5) << ReadFile(Path("plovet.out"));
  plovet_.reset();

  std::filesystem::remove(Disk() + "/filler");
  StartPlovet();
  location_ = AwaitPublishedLocation();
  ASSERT_FALSE(location_.empty()) << Logs() << ReadFile(Path("plovet.out"));
  AwaitFirstPull();
  EXPECT_EQ(FailedWrites(), 0);
  StopPlovet();
}

}  // namespace
}  // namespace plovet::e2e
