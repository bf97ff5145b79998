#pragma once

#include <sys/wait.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/service_fixture.h"

namespace plovet::e2e {

// What one run of plovetctl did: its exit status and its standard output and error together.
struct CtlRun {
  int status = -1;
  std::string output;
};

// The service and the stand-in, and plovetctl run against them with the service's configuration.
class CtlServiceTest : public ServiceTest {
 protected:
  // Starts both and writes plovetctl's configuration: the service's, with the port it chose.
  void StartService() {
    StartSim();
    StartPlovet();
    location_ = AwaitPublishedLocation();
    ASSERT_FALSE(location_.empty()) << Logs();
    std::map<std::string, std::string> ctl = settings_;
    ctl["port"] = location_.substr(location_.rfind(':') + 1);
    std::ofstream config(Path("ctl.yaml"));
    for (const auto& [key, value] : ctl) config << key << ":" << (value.starts_with('\n') ? "" : " ") << value << "\n";
  }

  std::vector<std::string> CtlArgs(std::vector<std::string> args) const {
    args.insert(args.begin(), PLOVETCTL_EXECUTABLE);
    args.push_back("-config");
    args.push_back(Path("ctl.yaml"));
    return args;
  }
  // A file of its own for each run's output.
  std::string NextOutput() { return Path("ctl-" + std::to_string(++runs_) + ".out"); }

  // Runs plovetctl with this test's configuration and waits for it.
  CtlRun Ctl(std::vector<std::string> args) {
    const std::string output = NextOutput();
    ChildProcess ctl(CtlArgs(std::move(args)), {}, output);
    return Finish(ctl, output);
  }
  static CtlRun Finish(ChildProcess& ctl, const std::string& output) {
    auto status = ctl.WaitExit(std::chrono::seconds(60));
    CtlRun run;
    if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
    run.output = ReadFile(output);
    return run;
  }

  // A route of the service's local API ("/steps", "/metrics"); the body, empty when it failed.
  std::string ServiceGet(const std::string& route) const {
    auto reply = Exchange("", ipc::HttpRequest{"GET", location_ + "/api/plovet/v1" + route, {}, ""});
    return reply && reply->status == 200 ? reply->body : "";
  }

  // Where the service listens, as it published it ("http://host:port").
  std::string location_;
  int runs_ = 0;
};

}  // namespace plovet::e2e
