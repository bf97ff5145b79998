#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/http_client.h"
#include "testing/fakes.h"
#include "tests/e2e/child_process.h"

namespace plovet::e2e {

using Json = nlohmann::json;

// Stored status numbers.
inline constexpr int kToAdd = 0;
inline constexpr int kToDelete = 2;
inline constexpr int kDeployed = 6;
inline constexpr int kCompleted = 8;

std::string ReadFile(const std::string& path);
// The lines of a JSON-lines file that parse.
std::vector<Json> ReadJsonLines(const std::string& path);

// An application as POLM lists it (id "app-<context>") and a policy document.
Json Application(const std::string& context, const std::string& policy, const std::string& type, int sequence);
Json Policy(const std::string& id, const std::string& type);

// One row of the applications table as the service left it.
struct StoredApplication {
  Json document;
  int status = -1;
  std::string deploymentError;
  bool everDeployed = false;
};

// The pair every end-to-end test drives: the real orvane-sim from `scenario_` and the real `plovet
// run` from `settings_`, both in a fresh temporary directory, and what they did (the stand-in's
// request log and service state, the database, plovet's log). The defaults serve a registered
// agent with two component units, short timers and short backoffs; a test changes them before it
// starts the processes. Used from the test's thread.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // `extra` goes on the stand-in's command line ("--mute", say).
  void StartSim(const std::vector<std::string>& extra = {});
  // Stops the stand-in and starts a new one from `scenario_`, as a restart of the agent core: it
  // knows no client, token or run-time change of the one before.
  void RestartSim();
  void StartPlovet();
  // Waits until the first pull has asked POLM: the manager's loop runs.
  void AwaitFirstPull();
  // Interrupts plovet and expects it to end with status 0.
  void StopPlovet();
  // Kills plovet at once (SIGKILL), as a crash would.
  void KillPlovet();
  // The address plovet published to the agent core, once it has ("" when it did not in time).
  std::string AwaitPublishedLocation();

  // Whether plovet logged `msg` with these field values; how many records carry `msg`.
  bool Logged(const std::string& msg, const std::map<std::string, Json>& fields = {}) const;
  int CountLogged(const std::string& msg) const;
  std::string Logs() const;

  // A control path of the stand-in; expects a 2xx answer and returns the parsed body.
  Json ToSim(const std::string& method, const std::string& path, const std::string& body = "") const;
  // Replaces the applications and policies that POLM lists.
  void PolmLists(const Json& applications, const Json& policies) const;
  // The requests the stand-in received (its request log).
  Json SimRequests() const;
  int SimRequestCount(const std::string& method, const std::string& path) const;
  // Signs on at the stand-in like a unit of the agent and returns the Authorization value.
  std::string SimBearer() const;
  // One exchange with the stand-in (through its socket) or with any TCP address (`socket` empty).
  Result<ipc::HttpResponse> Exchange(const std::string& socket, const ipc::HttpRequest& request) const;

  // The deployment states a component unit has received, in order.
  std::vector<std::string> DeploymentStates(const std::string& uri) const;
  // The statuses POLM received for one application.
  std::vector<Json> PolmStatuses(const std::string& context, const std::string& policy) const;

  // The stored row of an application, nothing when there is none.
  std::optional<StoredApplication> Stored(const std::string& id) const;
  int StatusOf(const std::string& id) const;
  bool PolicyStored(const std::string& id) const;
  // The number of rows of a table of the database; -1 when it cannot be read.
  int CountRows(const std::string& table) const;

  // plovet.yaml by top-level key, each value as YAML text; a value that starts with a line feed
  // is a nested block (indented by two).
  std::map<std::string, std::string> settings_;
  // Environment of plovet beyond AGENT_UNIT_LOG_DIR.
  std::map<std::string, std::string> env_;
  // A command that starts plovet with the rest of the line (for example prlimit); empty for none.
  std::vector<std::string> plovet_launcher_;
  Json scenario_;
  testing::TempDir dir_;
  std::optional<ChildProcess> sim_;
  std::optional<ChildProcess> plovet_;
};

}  // namespace plovet::e2e
