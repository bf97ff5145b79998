#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ctl/status_command.h"
#include "orvane/local_client.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The health route over TCP, with a short limit so that a hung service never hangs the view.
  auto http = std::make_shared<plovet::ipc::LocalClient>(
      plovet::ipc::LocalClientOptions{.socket_path = "", .timeout = std::chrono::seconds(2)});
  plovet::ctl::CtlContext context{plovet::ProcessEnv(), std::cout, std::cerr, http};
  context.installedConfig = PLOVET_INSTALLED_CONFIG;
  // A plan waits for the policy manager's answers, each bounded by the service.
  context.planHttp = std::make_shared<plovet::ipc::LocalClient>(
      plovet::ipc::LocalClientOptions{.socket_path = "", .timeout = std::chrono::minutes(5)});
  const int status = plovet::ctl::CtlMain(args, context);
  std::cout.flush();
  return status;
}
