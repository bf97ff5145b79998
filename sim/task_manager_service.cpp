/*
 * Keeps tasks in memory, created by POST and then read, polled and cancelled over HTTP, while
 * tests inspect or move them through direct calls. Nothing here advances a task by itself: its
 * state changes on creation, on cancel or through SetState. tasks_ holds the records by their
 * idString and order_ lists those ids in creation order; both are guarded by mu_, and each id in
 * order_ must exist in tasks_ because the listings use at(). posted_ separately keeps what clients
 * sent.
 */
#include "sim/task_manager_service.h"

#include <regex>

#include "base/rfc3339.h"
#include "sim/replies.h"

namespace plovet::sim {

namespace {

constexpr char kDomain[] = "TASK_MANAGER";
constexpr char kTasksPath[] = "/api/task_manager/v2/tasks";

// The members of a definition whose values are durations, written as texts such as 1h30m0s.
const char* const kDurationMembers[] = {"heartBeatInterval", "queueTimeout", "ackTimeout", "execTimeout", "lifeTime"};

// The whole text has to match, and a number needs a unit unless it is a plain 0: "1h30m0s",
// "-1.5h" and "0" pass, while "90" and an empty text do not. The static expression is built once,
// on first use.
bool IsDurationText(const Json& value) {
  static const std::regex kDuration(R"([-+]?(0|(([0-9]+(\.[0-9]*)?|\.[0-9]+)(ns|us|µs|ms|s|m|h))+))");
  return value.is_string() && std::regex_match(value.get<std::string>(), kDuration);
}

std::string Now() { return FormatRFC3339Nano(Time::FromSystem(std::chrono::system_clock::now())); }

// A task without a state counts as unfinished and can still be cancelled.
bool Finished(const Json& task) {
  const std::string state = task.value("state", "");
  return state == "completed" || state == "cancelled" || state == "failed";
}

// The answer to a new task: the task manager's short form.
Json ShortForm(const Json& task) {
  // Copies only the listed members that are present. Others, such as execTimeout, stay out of this
  // answer but are returned when the task is read by id.
  Json out = Json::object();
  for (const char* key : {"id", "idString", "uuid", "type", "queue", "tenant", "state", "progress", "policy",
                          "resource", "cancellable", "startedByUser", "tags", "context", "enqueuedAt", "updatedAt",
                          "completedAt"}) {
    if (task.contains(key)) out[key] = task[key];
  }
  return out;
}

}  // namespace

TaskManagerService::TaskManagerService() {
  routes_.Add("POST", kTasksPath, [this](const net::Request& r, const PathParams&) { return create(r); });
  routes_.Add("GET", kTasksPath, [this](const net::Request& r, const PathParams&) { return poll(r); });
  routes_.Add("GET", std::string(kTasksPath) + "/{id}", [this](const net::Request&, const PathParams& p) {
    // No lock is taken here because Task locks mu_ itself and returns a copy.
    auto task = Task(p.at("id"));
    if (!task) return ServiceError(404, kDomain, "NOT_FOUND", "task not found");
    return JsonReply(200, *task);
  });
  routes_.Add("DELETE", std::string(kTasksPath) + "/{id}",
              [this](const net::Request&, const PathParams& p) { return cancel(p.at("id")); });
}

// Records the definition, checks it, then adds the members that the task manager sets itself.
net::Response TaskManagerService::create(const net::Request& request) {
  auto body = ParseJson(request.body);
  std::lock_guard lock(mu_);
  // Comes before the checks, so a definition that is refused is still recorded as long as it
  // parses as JSON. It also has to precede the move of the body into the task.
  if (body) posted_.push_back(*body);
  if (!body || !body->is_object()) return ServiceError(400, kDomain, "BAD_REQUEST", "a task must be a JSON object");
  for (const char* key : kDurationMembers) {
    // The duration members are optional, but one given as a number, such as 90, is refused.
    if (body->contains(key) && !IsDurationText((*body)[key])) {
      return ServiceError(400, kDomain, "BAD_REQUEST", std::string(key) + " must be a duration text");
    }
  }
  if (!body->value("type", Json()).is_string() || (*body)["type"].get<std::string>().empty()) {
    return ServiceError(400, kDomain, "BAD_REQUEST", "a task needs a type");
  }
  Json task = std::move(*body);
  // The same number is stored twice: with a firstId of 7 the first task has the id 7 and the
  // idString "7", and the text is the key in tasks_.
  const int64_t id = nextID_++;
  const std::string now = Now();
  task["id"] = id;
  task["idString"] = std::to_string(id);
  task["state"] = completeOnCreate_ ? "completed" : "enqueued";
  task["tenant"] = Json{{"id", "sim-tenant"}, {"name", "sim"}, {"locator", "/sim"}};
  // Progress is kept when the client sends it; the id, state, tenant and times around it are
  // overwritten.
  if (!task.contains("progress")) task["progress"] = Json{{"current", 0}, {"total", 0}};
  task["enqueuedAt"] = now;
  task["updatedAt"] = now;
  // Uses the same text as enqueuedAt and updatedAt, so a task completed on creation shows three
  // equal times.
  if (completeOnCreate_) task["completedAt"] = now;
  tasks_[task["idString"].get<std::string>()] = task;
  order_.push_back(task["idString"].get<std::string>());
  return JsonReply(201, ShortForm(task));
}

// Without an id parameter this lists all tasks in creation order. Asking for 2, 9 and 1 when 9 is
// unknown gives tasks 2 and 1 with a size of 2, and an id asked twice appears twice.
net::Response TaskManagerService::poll(const net::Request& request) {
  std::lock_guard lock(mu_);
  Json items = Json::array();
  auto asked = request.query.find("id");
  if (asked == request.query.end()) {
    for (const auto& id : order_) items.push_back(tasks_.at(id));
  } else {
    // Unknown ids are left out; the known ones come in the order asked.
    for (const auto& id : asked->second) {
      if (auto it = tasks_.find(id); it != tasks_.end()) items.push_back(it->second);
    }
  }
  // Read before the list is moved into the reply, since a moved-from list no longer tells its
  // size.
  const size_t size = items.size();
  return JsonReply(200, Json{{"items", std::move(items)}, {"size", size}});
}

// Cancelling takes effect at once, with no state in between, so a second cancel of the same task
// answers 409.
net::Response TaskManagerService::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return ServiceError(404, kDomain, "NOT_FOUND", "task not found");
  if (Finished(it->second)) return ServiceError(409, kDomain, "CONFLICT", "task already finished");
  it->second["state"] = "cancelled";
  it->second["cancelRequested"] = true;
  it->second["updatedAt"] = Now();
  return NoContent();
}

// Validates everything into local values before changing any member, so a bad section leaves the
// tasks as they were. A section equal to the last one is skipped and keeps the tasks made at run
// time; a changed one replaces the tasks, restarts the numbering and clears the posted
// definitions.
Error TaskManagerService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.task_manager must be an object");
  {
    std::lock_guard lock(mu_);
    if (configured_ && section == section_) return {};
  }
  // s refers either to the caller's section or to this local object, which therefore has to live
  // until the end of the method.
  const Json empty = Json::object();
  const Json& s = section.is_object() ? section : empty;
  if (s.contains("firstId") && !s["firstId"].is_number_integer()) {
    return Error("scenario: services.task_manager.firstId must be a whole number");
  }
  if (s.contains("completeOnCreate") && !s["completeOnCreate"].is_boolean()) {
    return Error("scenario: services.task_manager.completeOnCreate must be true or false");
  }
  std::map<std::string, Json> tasks;
  std::vector<std::string> order;
  if (s.contains("tasks")) {
    if (!s["tasks"].is_array()) return Error("scenario: services.task_manager.tasks must be a list");
    for (const auto& task : s["tasks"]) {
      if (!task.is_object() || !task.value("idString", Json()).is_string()) {
        return Error("scenario: services.task_manager.tasks: every task needs an idString");
      }
      const std::string id = task["idString"].get<std::string>();
      // A repeated idString keeps its first position and takes the last record, so order_ never
      // lists an id twice.
      if (!tasks.contains(id)) order.push_back(id);
      tasks[id] = task;
    }
  }
  std::lock_guard lock(mu_);
  configured_ = true;
  section_ = section;
  // The types were checked above, so value() meets either the right type or a missing key, which
  // gives false here and 1 for the first id.
  completeOnCreate_ = s.value("completeOnCreate", false);
  nextID_ = s.value("firstId", int64_t{1});
  tasks_ = std::move(tasks);
  order_ = std::move(order);
  posted_.clear();
  return {};
}

net::Response TaskManagerService::Handle(const net::Request& request) { return routes_.Dispatch(request, kDomain); }

Json TaskManagerService::State() const {
  std::lock_guard lock(mu_);
  Json tasks = Json::array();
  for (const auto& id : order_) tasks.push_back(tasks_.at(id));
  Json posted = Json::array();
  for (const auto& def : posted_) posted.push_back(def);
  return Json{{"tasks", std::move(tasks)}, {"posted", std::move(posted)}};
}

std::optional<Json> TaskManagerService::Task(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

std::vector<Json> TaskManagerService::Tasks() const {
  std::lock_guard lock(mu_);
  std::vector<Json> tasks;
  for (const auto& id : order_) tasks.push_back(tasks_.at(id));
  return tasks;
}

// Includes definitions that were answered with 400, so a test can see what a client really sent.
std::vector<Json> TaskManagerService::Posted() const {
  std::lock_guard lock(mu_);
  return posted_;
}

// Takes any text and does not check the step from the old state. After "completed", "cancelled" or
// "failed" a cancel request answers 409; only "completed" sets completedAt as well. An unknown id
// returns false and changes nothing.
bool TaskManagerService::SetState(const std::string& id, const std::string& state) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  const std::string now = Now();
  it->second["state"] = state;
  it->second["updatedAt"] = now;
  if (state == "completed") it->second["completedAt"] = now;
  return true;
}

}  // namespace plovet::sim
