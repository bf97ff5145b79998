#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "base/rfc3339.h"
#include "model/json_doc.h"

// Records of the agent's local task manager (the service under /api/task_manager/v2/tasks): the
// task definitions the component units hand out and the task manager takes, and its answers.
// Plain values. Reading keeps every raw JSON member byte for byte; a member of the wrong JSON type
// is a reading error. Durations travel as texts such as "1h30m0s".
namespace plovet::sched::ltm {

struct LinkedResource {
  std::string ID{};
  std::string Type{};
  std::string Name{};  // left out when empty
  friend bool operator==(const LinkedResource&, const LinkedResource&) = default;
};

struct TaskAffinity {
  std::string AgentID{};
  std::string ClusterID{};  // left out when empty
  friend bool operator==(const TaskAffinity&, const TaskAffinity&) = default;
};

struct Progress {
  int64_t Current = 0;
  int64_t Total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

struct WebHook {
  std::string Verb{};
  std::string URL{};
  std::map<std::string, std::vector<std::string>> Headers{};  // left out when empty
  std::string Body{};  // bytes; Base64 on the wire, left out when empty
  friend bool operator==(const WebHook&, const WebHook&) = default;
};

struct WebHooks {
  std::optional<WebHook> Cancel{};
  friend bool operator==(const WebHooks&, const WebHooks&) = default;
};

// TaskDef is the definition of one task. Only these members travel from a unit's definition to
// the task manager; every member but the first four and `cancellable` is left out when empty.
struct TaskDef {
  std::string UUID{};
  std::string Type{};
  std::string Queue{};
  std::string Priority{};
  Duration HeartbeatIvl{};
  Duration QueueTimeout{};
  Duration AckTimeout{};
  Duration ExecTimeout{};
  Duration LifeTime{};
  uint32_t MaxAssignCount = 0;
  uint32_t MaxFailCount = 0;
  bool Cancellable = false;
  std::string StartedBy{};
  std::optional<ltm::LinkedResource> Policy{};
  std::optional<ltm::LinkedResource> Resource{};
  std::vector<std::string> Tags{};
  std::optional<ltm::TaskAffinity> Affinity{};
  std::string Argument{};                        // raw JSON
  int64_t WorkflowID = 0;
  std::map<std::string, std::string> Context{};  // raw JSON values
  std::optional<ltm::Progress> Progress{};
  std::optional<ltm::WebHooks> WebHooks{};

  // The JSON body the task manager receives; fails only for a raw member that is not JSON.
  Result<std::string> MarshalJSON() const;
  friend bool operator==(const TaskDef&, const TaskDef&) = default;
};

struct Tenant {
  std::string ID{};
  std::string Name{};
  std::string Locator{};
  friend bool operator==(const Tenant&, const Tenant&) = default;
};

struct Actor {
  std::string ID{};
  std::string ClusterID{};
  friend bool operator==(const Actor&, const Actor&) = default;
};

// An error the task manager reports for a task.
struct Error {
  std::string Domain{};
  std::string Code{};
  std::string Reason{};
  nlohmann::json Context{};  // any JSON values by name; null when absent
  std::string KbLink{};      // raw JSON
  std::string Debug{};       // raw JSON

  // "tmgr error: domain: <domain>, reason: <code>, context: <context as JSON>".
  std::string String() const;
  friend bool operator==(const Error&, const Error&) = default;
};

struct ExecResult {
  std::string Code{};
  std::optional<ltm::Error> Error{};
  std::vector<ltm::Error> Warnings{};
  std::string Payload{};  // raw JSON
  friend bool operator==(const ExecResult&, const ExecResult&) = default;
};

struct Blocker {
  std::string UUID{};
  int64_t TaskID = 0;
  int64_t ActivityID = 0;
  std::string Issue{};  // raw JSON
  int64_t ID = 0;
  std::string IDString{};
  std::string TaskIDString{};
  std::string ActivityIDString{};
  Time UpdatedAt{};
  ltm::Tenant Tenant{};
  std::string Solution{};  // raw JSON
  friend bool operator==(const Blocker&, const Blocker&) = default;
};

// The task manager's answer to a new task.
struct TaskShort {
  int64_t ID = 0;
  std::string IDString{};
  std::string UUID{};
  std::string Type{};
  std::string Queue{};
  ltm::Tenant Tenant{};
  std::string State{};
  ltm::Progress Progress{};
  ltm::LinkedResource Policy{};
  ltm::LinkedResource Resource{};
  bool Cancellable = false;
  std::string StartedBy{};
  std::vector<std::string> Tags{};
  std::map<std::string, std::string> Context{};  // raw JSON values
  Time EnqueuedAt{};
  Time UpdatedAt{};
  std::optional<Time> CompletedAt{};
  std::optional<ExecResult> Result{};
  friend bool operator==(const TaskShort&, const TaskShort&) = default;
};

// One task of a poll answer: the definition's members and the task manager's own.
struct Task : TaskDef {
  int64_t ID = 0;
  std::string IDString{};
  std::string WorkflowIDString{};
  std::string State{};
  Actor Issuer{};
  Time EnqueuedAt{};
  std::optional<Time> AssignedAt{};
  std::optional<Time> StartedAt{};
  std::optional<Time> UpdatedAt{};
  Time CompletedAt{};
  uint32_t AssignCount = 0;
  uint32_t FailCount = 0;
  bool CancelRequested = false;
  std::optional<Actor> Executor{};
  ltm::Tenant Tenant{};
  std::vector<Blocker> Blockers{};
  std::optional<ExecResult> Result{};
  friend bool operator==(const Task&, const Task&) = default;
};

struct TaskCollection {
  std::vector<Task> Items{};
  int64_t Size = 0;
  friend bool operator==(const TaskCollection&, const TaskCollection&) = default;
};

// Reads one task definition from a parsed JSON value (null leaves `out` as it is); `path` names
// the value in error texts.
plovet::Error DecodeTaskDef(const jsondoc::Value& value, std::string_view path, TaskDef& out);

Result<TaskShort> UnmarshalTaskShort(std::string_view body);
Result<TaskCollection> UnmarshalTaskCollection(std::string_view body);
// The task manager's answers as it writes them (for fakes of it): every member is written, absent
// and empty ones as null, raw ones left out when empty; fails only for a raw member that is not JSON.
Result<std::string> MarshalTaskShort(const TaskShort& task);
Result<std::string> MarshalTaskCollection(const TaskCollection& tasks);

}  // namespace plovet::sched::ltm
