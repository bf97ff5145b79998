#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/http_headers.h"
#include "sim/service.h"

namespace plovet::sim {

// How a component answers one action: after `delay`, `status` with `body` (JSON). `times` is how
// many requests the behaviour serves before the next one of the action's list applies (0: all).
struct UnitBehaviour {
  int status = 204;
  std::string body{};
  Duration delay{0};
  int times = 0;

  static Result<UnitBehaviour> FromJson(const Json& json);
};

// One request a component received.
struct UnitRequest {
  std::string action;  // "deployment", "run", "schedules", "validator", "tasks"
  std::string target;  // path and query as sent
  HeaderMap headers;
  std::string body{};
};

// UnitsService fakes the component units, each registered by its base path. Scenario section
// "componentUnits":
//   {"<base path>": {"<action>": <behaviour> | [<behaviour>...], ...}, ...}
// with the actions deployment, run, schedules, validator and tasks (PUT <base path>/<action>) and
// a behaviour {"status", "body", "delayMs", "times"}. Defaults: deployment and run 204, schedules
// 200 {"schedules":[]}, validator 200 {}, tasks 200 {"tasks":[]}. A base path that is not listed
// is not routed at all (the agent core's routing 404). Run-time changes last until the section of
// the scenario changes. Safe for concurrent use; delays pause through the injected sleeper.
class UnitsService final : public Service {
 public:
  explicit UnitsService(std::shared_ptr<Sleeper> sleeper);

  std::string Name() const override { return "componentUnits"; }
  std::vector<std::string> Prefixes() const override;
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;
  Json State() const override;

  // Adds a component with the default behaviours (keeps an existing one as it is).
  void AddComponent(const std::string& uri);
  void RemoveComponent(const std::string& uri);
  // Replaces the behaviours of one action of a component (added when missing).
  Error SetBehaviour(const std::string& uri, const std::string& action, std::vector<UnitBehaviour> behaviours);

  // The bodies of the deployment requests the component received, parsed (a text when not JSON).
  std::vector<Json> Deployments(const std::string& uri) const;
  std::vector<UnitRequest> Received(const std::string& uri) const;
  void ClearReceived();

 private:
  struct Component {
    std::map<std::string, std::vector<UnitBehaviour>> behaviours;  // by action
    std::vector<UnitRequest> received;
  };

  std::shared_ptr<Sleeper> sleeper_;
  mutable std::mutex mu_;
  std::optional<Json> section_;  // the section last configured
  std::map<std::string, Component> components_;  // by cleaned base path
};

}  // namespace plovet::sim
