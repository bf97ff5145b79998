#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/routes.h"
#include "sim/service.h"

namespace plovet::sim {

// TaskManagerService fakes the agent's local task manager under /api/task_manager/v2/tasks: it
// turns each posted task definition into a task with the next numeric id, answers polls by id,
// and cancels tasks that have not finished. Tasks never progress by themselves: a test completes
// them (SetState, or POST /_sim/services/task_manager/tasks/{id}/state), or the scenario has
// every new task completed at once. Safe for concurrent use.
class TaskManagerService final : public Service {
 public:
  TaskManagerService();
  std::string Name() const override { return "task_manager"; }
  std::vector<std::string> Prefixes() const override { return {"/api/task_manager"}; }
  // Section: {"firstId": <first id given, default 1>, "completeOnCreate": <bool>,
  //           "tasks": [task...]} (scenario tasks need a text idString). A section equal to the
  // last one changes nothing, so tasks made at run time stay.
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;
  // {"tasks": [...], "posted": [definition...]}.
  Json State() const override;

  std::optional<Json> Task(const std::string& id) const;
  std::vector<Json> Tasks() const;
  // The definitions posted, exactly as received (parsed), in order; refused ones included.
  std::vector<Json> Posted() const;
  // Sets the state of task `id` ("completed" finishes it); false when there is no such task.
  bool SetState(const std::string& id, const std::string& state);

 private:
  net::Response create(const net::Request& request);
  net::Response poll(const net::Request& request);
  net::Response cancel(const std::string& id);

  Routes routes_;
  mutable std::mutex mu_;
  bool configured_ = false;
  Json section_;
  bool completeOnCreate_ = false;
  int64_t nextID_ = 1;
  std::map<std::string, Json> tasks_;  // by idString
  std::vector<std::string> order_;      // idStrings in creation order
  std::vector<Json> posted_;
};

}  // namespace plovet::sim
