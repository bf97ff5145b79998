// orvane-sim: serves the agent core stand-in on a unix socket until SIGINT or SIGTERM. With --mute
// it stands in for an agent core that hangs: it accepts every connection and never answers.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sim/orvane_sim.h"
#include "sim/stop_signals.h"

namespace {

// Returns 2 so that callers can return its result directly, which keeps a bad command line apart
// from a failure at run time (1). A null message prints the usage line alone, as the help option
// wants, and there the caller replaces the status with 0.
int Usage(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "orvane-sim: %s\n", message);
  std::fprintf(stderr,
               "usage: orvane-sim --socket PATH [--scenario FILE] [--log FILE] [--keep-requests N] [--mute]\n");
  return 2;
}

// Listens on `path`, accepts every connection and keeps it open unanswered until a stop signal.
int ServeMute(const std::string& path, const plovet::sim::StopSignals& stop_signals) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below also takes the
  // terminating zero.
  if (path.size() >= sizeof(address.sun_path)) return Usage("--socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket file left by an earlier run would make bind fail with "address in use". There may be
  // no such file, so the result is ignored.
  unlink(path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 64) != 0) {
    std::fprintf(stderr, "orvane-sim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  // The accepted connections stay open (and unread) until the process ends.
  std::thread([listener] {
    // The returned descriptor is only compared, never stored or closed. EINTR and ECONNABORTED
    // concern a single call, so the loop goes on; another error ends the thread.
    while (accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) >= 0 || errno == EINTR || errno == ECONNABORTED) {
    }
  }).detach();
  std::fprintf(stdout, "orvane-sim mute on %s\n", path.c_str());
  // Output to a pipe is buffered in full, so a parent process waiting for this line would not see
  // it without the flush.
  std::fflush(stdout);
  stop_signals.Wait();
  unlink(path.c_str());
  // Leaves without running static destructors, since the detached thread may still be blocked in
  // accept4.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using plovet::sim::Json;
  std::string socket_path, scenario_path, log_path, keep_text;
  bool mute = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mute" || arg == "-mute") {
      mute = true;
      continue;
    }
    std::string* target = nullptr;
    // Without an equals sign find gives npos and the whole argument is the name. Only the first
    // sign splits: "--log=a=b" sets the log path to "a=b".
    std::string name = arg.substr(0, arg.find('='));
    if (name == "--socket" || name == "-socket") target = &socket_path;
    else if (name == "--scenario" || name == "-scenario") target = &scenario_path;
    else if (name == "--log" || name == "-log") target = &log_path;
    else if (name == "--keep-requests" || name == "-keep-requests") target = &keep_text;
    else if (arg == "-h" || arg == "--help") return Usage(nullptr), 0;
    else return Usage(("unknown argument " + arg).c_str());
    // After an equals sign the value may be empty, which later reads as if the option had not been
    // given. Otherwise the next argument is consumed, even one that starts with a dash.
    if (arg.find('=') != std::string::npos) {
      *target = arg.substr(arg.find('=') + 1);
    } else if (i + 1 < argc) {
      *target = argv[++i];
    } else {
      return Usage(("missing value for " + arg).c_str());
    }
  }
  if (socket_path.empty()) return Usage("--socket is required");
  if (mute) {
    const plovet::sim::StopSignals stop_signals;  // before any thread starts
    return ServeMute(socket_path, stop_signals);
  }

  plovet::sim::SimOptions options;
  options.socket_path = socket_path;
  options.log_file = log_path;
  if (!keep_text.empty()) {
    char* end = nullptr;
    // strtoull reports overflow through errno and does not reset it on success.
    errno = 0;
    unsigned long long keep = std::strtoull(keep_text.c_str(), &end, 10);
    // Refuses overflow, text without digits and trailing characters such as "10x". The minus sign
    // needs its own check because strtoull accepts it and wraps the number, turning "-1" into the
    // largest value.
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
