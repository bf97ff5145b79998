// orvane-sim: serves the agent core stand-in on a unix socket until SIGINT or SIGTERM.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/orvane_sim.h"
#include "sim/stop_signals.h"

namespace {

int Usage(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "orvane-sim: %s\n", message);
  std::fprintf(stderr, "usage: orvane-sim --socket PATH [--scenario FILE] [--log FILE] [--keep-requests N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using plovet::sim::Json;
  std::string socket_path, scenario_path, log_path, keep_text;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string* target = nullptr;
    std::string name = arg.substr(0, arg.find('='));
    if (name == "--socket" || name == "-socket") target = &socket_path;
    else if (name == "--scenario" || name == "-scenario") target = &scenario_path;
    else if (name == "--log" || name == "-log") target = &log_path;
    else if (name == "--keep-requests" || name == "-keep-requests") target = &keep_text;
    else if (arg == "-h" || arg == "--help") return Usage(nullptr), 0;
    else return Usage(("unknown argument " + arg).c_str());
    if (arg.find('=') != std::string::npos) {
      *target = arg.substr(arg.find('=') + 1);
    } else if (i + 1 < argc) {
      *target = argv[++i];
    } else {
      return Usage(("missing value for " + arg).c_str());
    }
  }
  if (socket_path.empty()) return Usage("--socket is required");

  plovet::sim::SimOptions options;
  options.socket_path = socket_path;
  options.log_file = log_path;
  if (!keep_text.empty()) {
    char* end = nullptr;
    errno = 0;
    unsigned long long keep = std::strtoull(keep_text.c_str(), &end, 10);
    if (errno != 0 || end == keep_text.c_str() || *end != '\0' || keep_text[0] == '-') {
      return Usage(("--keep-requests needs a count, got " + keep_text).c_str());
    }
    options.keep_requests = static_cast<size_t>(keep);
  }
  if (!scenario_path.empty()) {
    std::ifstream in(scenario_path);
    if (!in) {
      std::fprintf(stderr, "orvane-sim: cannot read %s: %s\n", scenario_path.c_str(), std::strerror(errno));
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto scenario = plovet::sim::ParseJson(text.str());
    if (!scenario) {
      std::fprintf(stderr, "orvane-sim: %s: %s\n", scenario_path.c_str(), scenario.error().message().c_str());
      return 1;
    }
    options.scenario = *scenario;
  }

  const plovet::sim::StopSignals stop_signals;  // before any thread starts

  auto sim = plovet::sim::OrvaneSim::Start(std::move(options));
  if (!sim) {
    std::fprintf(stderr, "orvane-sim: %s\n", sim.error().message().c_str());
    return 1;
  }
  std::fprintf(stdout, "orvane-sim serving on %s\n", socket_path.c_str());
  std::fflush(stdout);
  stop_signals.Wait();
  (*sim)->Stop(std::chrono::seconds(2));
  return 0;
}
