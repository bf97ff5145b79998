// orvane-fleet: the agent core stand-ins of a whole fleet in one process, every agent on its own
// unix socket DIR/agent-<i>/orvane.sock with its own identity and applications, all served by one
// policy manager; controlled through DIR/control.sock until SIGINT or SIGTERM.
//
//   orvane-fleet --dir DIR --agents K [--apps A] [--capacity R] [--retry-after TEXT]
//
// Control (HTTP on DIR/control.sock):
//   GET  /counts                        the policy manager's counts (FleetPolicyManager::Counts)
//   POST /event                         convergence is counted from now
//   POST /change                        every application and policy changes now; also an event
//   POST /outage {"seconds", "mode"}    an outage from now ("503" or "drop"); also an event at its end
//   POST /capacity {"rps", "retryAfter"} the capacity and the Retry-After text of its refusals
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/server.h"
#include "sim/fleet_policy_manager.h"
#include "sim/orvane_sim.h"
#include "sim/replies.h"
#include "sim/stop_signals.h"

namespace {

using plovet::sim::Json;

int Usage(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "orvane-fleet: %s\n", message);
  std::fprintf(stderr, "usage: orvane-fleet --dir DIR --agents K [--apps A] [--capacity R] [--retry-after TEXT]\n");
  return 2;
}

bool PositiveInt(const std::string& text, int& out, bool zeroAllowed) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < (zeroAllowed ? 0 : 1) || value > 100000) return false;
  out = static_cast<int>(value);
  return true;
}

Json AgentScenario(int agent) {
  char id[64];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", agent);
  return {{"agent", {{"identity", {{"id", id}, {"resourceId", "res-" + std::to_string(agent)}}}}},
          {"services", {{"componentUnits", {{"/api/fleet/v1", Json::object()}}}}}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, retryAfter = "5";
  int agents = 0, apps = 3, capacity = 0;
  for (int i = 1; i + 1 < argc || (i < argc && std::string(argv[i]) == "--help"); i += 2) {
    const std::string name = argv[i];
    if (name == "--help") return Usage(nullptr), 0;
    const std::string value = argv[i + 1];
    if (name == "--dir")
      dir = value;
    else if (name == "--agents") {
      if (!PositiveInt(value, agents, false)) return Usage("--agents needs a positive count");
    } else if (name == "--apps") {
      if (!PositiveInt(value, apps, false)) return Usage("--apps needs a positive count");
    } else if (name == "--capacity") {
      if (!PositiveInt(value, capacity, true)) return Usage("--capacity needs a count");
    } else if (name == "--retry-after")
      retryAfter = value;
    else
      return Usage(("unknown argument " + name).c_str());
  }
  if (argc % 2 == 0) return Usage("every option needs a value");
  if (dir.empty() || agents == 0) return Usage("--dir and --agents are required");

  const plovet::sim::StopSignals stop_signals;  // before any thread starts

  auto clock = std::make_shared<plovet::SystemClock>();
  auto manager = std::make_shared<plovet::sim::FleetPolicyManager>(clock, agents, apps);
  manager->SetCapacity(capacity, retryAfter);

  std::vector<std::unique_ptr<plovet::sim::OrvaneSim>> sims;
  for (int i = 0; i < agents; ++i) {
    const std::string agentDir = dir + "/agent-" + std::to_string(i);
    ::mkdir(agentDir.c_str(), 0755);
    plovet::sim::SimOptions options;
    options.socket_path = agentDir + "/orvane.sock";
    options.keep_requests = 0;
    options.scenario = AgentScenario(i);
    options.clock = clock;
    auto sim = plovet::sim::OrvaneSim::Start(std::move(options));
    if (!sim) {
      std::fprintf(stderr, "orvane-fleet: agent %d: %s\n", i, sim.error().message().c_str());
      return 1;
    }
    if (plovet::Error err = (*sim)->AddService(std::make_shared<plovet::sim::FleetPolmFront>(manager, i))) {
      std::fprintf(stderr, "orvane-fleet: agent %d: %s\n", i, err.message().c_str());
      return 1;
    }
    sims.push_back(std::move(*sim));
  }

  plovet::net::Server control([&](const plovet::net::Request& request) -> plovet::net::Response {
    if (request.method == "GET" && request.path == "/counts") return plovet::sim::JsonReply(200, manager->Counts());
    if (request.method != "POST") return plovet::sim::ServiceError(405, "FLEET", "METHOD", "not allowed");
    Json body = Json::object();
    if (!request.body.empty()) {
      auto parsed = plovet::sim::ParseJson(request.body);
      if (!parsed || !parsed->is_object()) return plovet::sim::ServiceError(400, "FLEET", "BODY", "a JSON object");
      body = *parsed;
    }
    const auto now = clock->Now();
    if (request.path == "/event") {
      manager->MarkEvent(now);
    } else if (request.path == "/change") {
      manager->ChangeAll(now);
    } else if (request.path == "/outage") {
      const auto until = now + std::chrono::milliseconds(static_cast<int64_t>(body.value("seconds", 60.0) * 1000));
      manager->SetOutage(now, until, body.value("mode", "503") == "drop");
      manager->MarkEvent(until);
    } else if (request.path == "/capacity") {
      manager->SetCapacity(body.value("rps", 0), body.value("retryAfter", "5"));
    } else {
      return plovet::sim::ServiceError(404, "FLEET", "NOT_FOUND", "unknown control path");
    }
    return plovet::sim::NoContent();
  });
  const std::string controlPath = dir + "/control.sock";
  if (plovet::Error err = control.ListenUnix(controlPath); err) {
    std::fprintf(stderr, "orvane-fleet: %s\n", err.message().c_str());
    return 1;
  }
  if (plovet::Error err = control.Start(); err) {
    std::fprintf(stderr, "orvane-fleet: %s\n", err.message().c_str());
    return 1;
  }
  std::fprintf(stdout, "orvane-fleet serving %d agents under %s\n", agents, dir.c_str());
  std::fflush(stdout);
  stop_signals.Wait();
  control.Shutdown(std::chrono::seconds(1));
  for (auto& sim : sims) sim->Stop(std::chrono::seconds(1));
  return 0;
}
