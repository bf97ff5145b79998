/*
 * Runs `plovetctl status` in process through CtlMain and checks the exit status, standard output
 * and standard error it leaves. A test arranges what the command reads: a plovet.yaml and a
 * database in a temporary directory, the environment map, and the answers of a scripted HTTP
 * client. Run then builds a CtlContext from that state, so arrangements must come before it.
 * Scripted answers are taken in the order of the requests, which for a service that is up is
 * health, steps, deployments.
 */
#include "ctl/status_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ctl/test_status_db.h"
#include "orvane/scripted_http_client.h"
#include "testing/fakes.h"

namespace plovet::ctl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so directory, environment and HTTP script are not
// shared between tests. Within one test they last, and several calls of Run see the same state.
class StatusCommandTest : public ::testing::Test {
 protected:
  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // plovet.yaml in the configuration directory, with the database beside it.
  void WriteConfig(int port, const std::string& database = "") {
    // An output file stream does not create missing directories, so `etc` has to exist before the
    // file is opened.
    std::filesystem::create_directories(dir_.File("etc"));
    std::ofstream(dir_.File("etc/plovet.yaml"))
        << "unitName: plovet\naddress: \"\"\nport: " << port << "\nbaseUrl: /api/plovet/v1\ndatabaseFile: "
        << (database.empty() ? dir_.File("plovet.db") : database) << "\nlog:\n  type: file\n";
  }
  // Puts the program name in front, because CtlMain takes args[0] as the name and args[1] as the
  // command word. Callers pass only what follows the name.
  Outcome Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), "plovetctl");
    // The context is filled by position, so these values must keep the order of CtlContext's
    // fields: environment, streams, client, lock wait, the two clock functions that only `sync
    // --wait` uses, installed path. Fields after that keep their defaults.
    CtlContext context{[this](std::string_view key) {
                         auto it = env_.find(std::string(key));
                         // A variable that is not in the map reads as an empty string, so erasing
                         // a key stands for an unset variable.
                         return it != env_.end() ? it->second : std::string();
                       },
                       out, err, http_, std::chrono::milliseconds(50), nullptr, nullptr, installed_};
    const int status = CtlMain(args, context);
    return {status, out.str(), err.str()};
  }

  // Must stay the first data member: the initializers of env_ and installed_ call dir_.File, and
  // members are initialized in the order of their declaration.
  plovet::testing::TempDir dir_;
  std::map<std::string, std::string> env_{{"AGENT_UNIT_CFG_DIR", dir_.File("etc")}};
  // Only a path. Nothing exists there until a test creates it, so by default the fallback to the
  // installed configuration ends in "not found".
  std::string installed_ = dir_.File("installed/plovet.yaml");
  std::shared_ptr<plovet::testing::ScriptedHttpClient> http_ = std::make_shared<plovet::testing::ScriptedHttpClient>();
};

TEST_F(StatusCommandTest, ShowsTheServiceAndTheStoredApplications) {
  WriteConfig(8417);
  testing::FakeStatusDb db(dir_.File("plovet.db"));
  db.Add("ctx-1", "pol-a", "policy.firewall", model::ApplicationStatus::Completed, true);
  db.Add("ctx-2", "pol-a", "policy.firewall", model::ApplicationStatus::ToAdd);
  // First of three answers, for the health route; the status alone makes the service "up". The
  // next two serve the steps and deployments requests, so swapping the pushes would feed a route
  // the wrong document.
  http_->Push(200);
  http_->Push(200, R"({"sequence":4,"steps":{"pull":{"runs":1,"failures":0,"running":false,
      "lastRun":"2027-01-02T20:00:05Z","lastSuccess":"2027-01-02T20:00:05Z","lastDurationSeconds":0.5,
      "lastError":null,"lastStartSequence":1,"lastEndSequence":2}}})");
  // This user may not read the retry state: status says so and shows the rest.
  http_->Push(403, R"({"error":"forbidden: user 1000 may not use the local API"})");

  Outcome table = Run({"status"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  // Fatal on purpose: the checks below index the requests up to 2.
  ASSERT_EQ(http_->Requests().size(), 3u);
  EXPECT_EQ(http_->Requests()[2].url, "http://127.0.0.1:8417/api/plovet/v1/deployments");
  EXPECT_THAT(table.out, HasSubstr("\nretries unknown: http://127.0.0.1:8417/api/plovet/v1/deployments answered 403: "
                                   "this user may not read the service's retry state\n"));
  EXPECT_EQ(http_->Requests()[0].method, "GET");
  EXPECT_EQ(http_->Requests()[0].url, "http://127.0.0.1:8417/api/plovet/v1/healthz") << "empty address: loopback";
  EXPECT_EQ(http_->Requests()[1].url, "http://127.0.0.1:8417/api/plovet/v1/steps");
  // From the steps document above: a duration of 0.5 is printed as 0.500s and a null lastError as
  // a dash.
  EXPECT_THAT(table.out, HasSubstr("\npull    2027-01-02T20:00:05Z  0.500s  2027-01-02T20:00:05Z  -\n"));
  EXPECT_THAT(table.out, StartsWith("service   up (http://127.0.0.1:8417/api/plovet/v1/healthz)\nconfig    " +
                                    dir_.File("etc/plovet.yaml") + "\n"));
  EXPECT_THAT(table.out, HasSubstr("\npolicy.firewall  pol-a      ctx-1    completed  yes "));
  EXPECT_THAT(table.out, HasSubstr("\npolicy.firewall  pol-a      ctx-2    to_add     no  "));
  EXPECT_THAT(table.out, HasSubstr("\nto_add     1\ncompleted  1\ntotal      2\n"));

  // A transport error, unlike an HTTP answer, makes the service "down". The exit status stays 0,
  // since the stored applications can still be read and printed.
  http_->PushError(Error("Couldn't connect to server"));
  Outcome json = Run({"status", "-config", dir_.File("etc/plovet.yaml"), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["service"]["state"], "down");
  EXPECT_EQ(doc["service"]["detail"], "Couldn't connect to server");
  EXPECT_EQ(doc["total"], 2);
  EXPECT_EQ(doc["applications"][0]["contextId"], "ctx-1");
}

TEST_F(StatusCommandTest, WithoutFlagOrEnvironmentTheInstalledConfigurationIsRead) {
  WriteConfig(0);
  std::filesystem::create_directories(dir_.File("installed"));
  std::filesystem::copy_file(dir_.File("etc/plovet.yaml"), installed_);
  std::filesystem::remove(dir_.File("etc/plovet.yaml"));
  testing::FakeStatusDb db(dir_.File("plovet.db"));
  // With the variable erased and the file under `etc` removed, the copy at installed_ is the only
  // configuration that can be found.
  env_.erase("AGENT_UNIT_CFG_DIR");
  Outcome got = Run({"status", "--json"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(nlohmann::json::parse(got.out)["config"], installed_);

  Outcome help = Run({"status", "-h"});
  EXPECT_THAT(help.err, HasSubstr("(default $AGENT_UNIT_CFG_DIR/plovet.yaml, else " + installed_ + ")"));
}

TEST_F(StatusCommandTest, PortZeroLeavesTheServiceUnknownWithoutAsking) {
  WriteConfig(0);
  testing::FakeStatusDb db(dir_.File("plovet.db"));
  // One dash here, two in the tests above: both spellings of the flag are accepted.
  Outcome got = Run({"status", "-json"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(http_->Requests().empty());
  auto doc = nlohmann::json::parse(got.out);
  EXPECT_EQ(doc["service"]["state"], "unknown");
  EXPECT_EQ(doc["service"]["url"], "");
  EXPECT_THAT(doc["service"]["detail"].get<std::string>(), HasSubstr("port is 0"));
}

// Each case arranges one failure and gives the exit status and the start of the message. Standard
// output must stay empty, so a script never takes half a report for a status.
TEST_F(StatusCommandTest, WhatCannotBeReadIsOneLineOnStandardErrorAndStatusOne) {
  const std::string config = dir_.File("etc/plovet.yaml");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of the one line
  } cases[] = {
      {"no installed configuration", [&] { env_.erase("AGENT_UNIT_CFG_DIR"); }, {"status"}, 1,
       "plovetctl: reading configuration " + installed_ + ": Config file \"" + installed_ + "\" not found"},
      {"configuration missing", [] {}, {"status"}, 1,
       "plovetctl: reading configuration " + config + ": Config file \"" + config + "\" not found"},
      {"configuration not YAML", [&] { WriteConfig(1); std::ofstream(config) << "port: [\n"; }, {"status"}, 1,
       "plovetctl: reading configuration " + config + ": Config file \"" + config + "\" could not be parsed"},
      {"database missing", [&] { WriteConfig(1); }, {"status"}, 1,
       "plovetctl: reading database " + dir_.File("plovet.db") + ": unable to open database file"},
      {"database not a database", [&] {
         // The file exists, so opening it is not what fails; its 4096 bytes of x are refused as
         // content. This keeps the case apart from the missing database above.
         WriteConfig(1, dir_.File("junk.db"));
         std::ofstream(dir_.File("junk.db")) << std::string(4096, 'x');
       }, {"status"}, 1, "plovetctl: reading database " + dir_.File("junk.db") + ": file is not a database"},
      {"unknown command", [] {}, {"stats"}, 1, "Expected 'status', 'sync', 'plan', 'check' or 'history' subcommand"},
      {"flag error", [] {}, {"status", "-verbose"}, 2, "flag provided but not defined: -verbose"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the case before: its configuration goes, and the variable that the first case erases
    // is set again.
    std::filesystem::remove_all(dir_.File("etc"));
    env_["AGENT_UNIT_CFG_DIR"] = dir_.File("etc");
    // Answers 200 with an empty body to whatever is asked, so no case depends on a number of
    // queued answers and a failure can only come from the configuration, database or arguments.
    http_->SetHandler([](const ipc::HttpRequest&) -> Result<ipc::HttpResponse> {
      ipc::HttpResponse ok;
      ok.status = 200;
      return ok;
    });
    c.arrange();
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, "");
    EXPECT_THAT(got.err, StartsWith(c.err));
    // The single-line rule is checked for unreadable configurations and databases only; wrong
    // usage, whether an unknown word or flag, is left out.
    if (c.status == 1 && std::string(c.name) != "unknown command") {
      EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    }
  }
  // The cases that name plovet.db never create it, so a file here would mean that opening the
  // database for reading had made one.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("plovet.db"))) << "a missing database is never created";
}

}  // namespace
}  // namespace plovet::ctl
