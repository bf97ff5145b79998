#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "orvane/http_client.h"

namespace plovet::ctl {

// What plovetctl takes from the process: its environment, its standard output and error, the HTTP
// client that asks the service's health route, the longest wait for a database lock, and the
// installed configuration file, read when neither -config nor AGENT_UNIT_CFG_DIR names one.
struct CtlContext {
  EnvLookup env;
  std::ostream& out;
  std::ostream& err;
  std::shared_ptr<ipc::HttpClient> http;
  std::chrono::milliseconds busyTimeout = std::chrono::seconds(2);
  // Time of `sync --wait`: the steady clock and a real sleep when empty.
  std::function<std::chrono::steady_clock::time_point()> now = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep = nullptr;
  std::string installedConfig = "/etc/plovet/plovet.yaml";
  // The client that asks for a plan, whose answer waits for the policy manager's; `http` when null.
  std::shared_ptr<ipc::HttpClient> planHttp = nullptr;
  // Wall time of `history --since`: the system clock when empty.
  std::function<SystemTime()> wallNow = nullptr;
};

// plovetctl: args[0] is the program name, args[1] the command word ("status" or "sync"). For status
// the exit status is 0 when the status was printed, 1 for an unknown command or a configuration or
// database that cannot be read (one line on standard error), 2 for a flag error; sync answers as
// SyncCommand does.
int CtlMain(const std::vector<std::string>& args, const CtlContext& context);

// The operator's tool belongs to the installed layout: the configuration is `configFlag`, else
// $AGENT_UNIT_CFG_DIR/plovet.yaml, else the installed one. ConfigFlagHelp says so in the usage.
Result<std::string> CtlConfigPath(const std::string& configFlag, const CtlContext& context);
std::string ConfigFlagHelp(const CtlContext& context);

// Prints one error line (line ends inside the cause become "; ") and answers exit status 1.
int Failure(std::ostream& err, const std::string& text);
// `text` on one line, safe for a terminal: its line ends become "; " and its other control
// characters and invalid UTF-8 are escaped (\t, \x1b).
std::string OneLine(const std::string& text);

}  // namespace plovet::ctl
