/*
 * Runs policies in two ways over the same component units. The schedule path reads and checks the
 * answers of the units, then gives each one to the executor chosen by the application's policy
 * type. The task path asks the mapped units for task definitions, then posts them one by one to
 * the task manager; the ids it returns are what the cancel and poll calls take. Both paths finish
 * gathering before they act, so a failing unit leaves nothing scheduled or created, while a
 * failure in the acting step leaves earlier results in place.
 */
#include "sched/client.h"

#include <algorithm>
#include <cctype>

#include "base/bounded_text.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/query.h"
#include "base/uuid.h"
#include "model/json_doc.h"
#include "sched/router.h"
#include "sched/unit_tasks.h"
#include "sched/validation.h"

namespace plovet::sched {

namespace {

// The most task ids put into one GET, since they all travel in the query string.
constexpr size_t kPollGroupSize = 8;

std::string Upper(std::string text) {
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char may hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Both failure kinds collapse to false: a pattern that cannot be parsed and one that parses but
// does not fit. One bad pattern in the configuration therefore does not stop the later ones from
// being tried.
bool Matches(const std::string& pattern, const std::string& policyType) {
  auto matched = MatchPattern(pattern, policyType);
  return matched && *matched;  // a malformed pattern matches nothing
}

std::string JsonTexts(const std::vector<std::string>& texts) {
  std::string out = "[";
  // The comma goes before each element but the first, so an empty list gives "[]" and two texts
  // give ["a","b"]. QuoteString does the quoting, which lets the result be logged as JSON.
  for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + jsondoc::QuoteString(texts[i]);
  return out + "]";
}

// The unit answers as logged: each answer's schedules value and its version.
std::string RenderSchedules(const std::vector<UniversalSchedule>& schedules) {
  std::string out = "[";
  for (size_t i = 0; i < schedules.size(); ++i) {
    out += (i > 0 ? " {" : "{") + schedules[i].Value + " " + std::to_string(schedules[i].Version) + "}";
  }
  return out + "]";
}

// Used for the log line about an unmapped policy type, where the order of the patterns matters.
// One pattern with two units reads map[policy.backup*:[/api/u1/v1 /api/u2/v1]].
std::string RenderMapping(const config::PolicyMapping& mapping) {
  std::string out = "map[";
  for (size_t i = 0; i < mapping.size(); ++i) {
    out += (i > 0 ? " " : "") + mapping[i].Pattern + ":[";
    for (size_t j = 0; j < mapping[i].Units.size(); ++j) {
      out += (j > 0 ? " " : "") + mapping[i].Units[j].Uri;
    }
    out += "]";
  }
  return out + "]";
}

// A definition as it appears in logs and error texts: the JSON the task manager gets.
std::string RenderDef(const ltm::TaskDef& def) {
  // Encoding can fail, and a log line must not fail with it, so the fallback names the definition
  // by its UUID and type only.
  auto encoded = def.MarshalJSON();
  return encoded ? *encoded : "{" + def.UUID + " " + def.Type + "}";
}

std::string RenderDefs(const std::vector<ltm::TaskDef>& defs) {
  std::string out = "[";
  for (size_t i = 0; i < defs.size(); ++i) out += (i > 0 ? "," : "") + RenderDef(defs[i]);
  return out + "]";
}

// A task id as one path element: whatever the task manager named a task, the request stays on
// that task's path.
std::string TaskPathElement(const std::string& taskID) {
  std::string escaped = PathSegmentEscape(taskID);
  // A dot needs no escaping in a path segment, so these two names come through PathSegmentEscape
  // unchanged and would be read as "here" and "parent". Each dot is written out instead: ".."
  // becomes "%2E%2E". Names such as "a.b" are left as they are.
  if (escaped == "." || escaped == "..") {
    std::string dots;
    for (size_t i = 0; i < escaped.size(); ++i) dots += "%2E";
    return dots;
  }
  return escaped;
}

// Attaches the ids of the tasks created so far to an error, where a caller reads them back with
// As<CreatedTasks>(). The ids are taken by value, so the error owns its copy. The cause stays
// empty when the failure is a rejected or unreadable reply and not an error from a lower call.
Error WithCreated(std::string message, std::vector<std::string> ids, Error cause = {}) {
  return Error::WithDetail(std::move(message), std::make_shared<CreatedTasks>(std::move(ids)), std::move(cause));
}

}  // namespace

// A null logger is replaced by a discarding one, so the methods log without checking. In that
// initializer the name means the parameter, not the member. The other collaborators are stored as
// given.
Client::Client(std::shared_ptr<gateways::RetryableTransport> orvaneClient,
               std::shared_ptr<gateways::units::UnitsClient> unitsClient, std::string agentID,
               std::shared_ptr<SchedulerObject> localScheduler, std::shared_ptr<const log::Logger> logger,
               config::PolicyMapping policyMapping, std::vector<std::string> schedPolicies)
    : logger(logger ? std::move(logger) : log::Logger::Discard()),
      orvaneClient(std::move(orvaneClient)),
      unitsClient(std::move(unitsClient)),
      policyMapping(std::move(policyMapping)),
      agentID(std::move(agentID)),
      schedPolicies(std::move(schedPolicies)),
      localScheduler(std::move(localScheduler)) {}

std::shared_ptr<Client> NewClient(std::shared_ptr<gateways::RetryableTransport> orvaneClient,
                                  std::shared_ptr<gateways::units::UnitsClient> unitsClient, std::string agentID,
                                  std::shared_ptr<SchedulerObject> localScheduler,
                                  std::shared_ptr<const log::Logger> logger, config::PolicyMapping policyMapping,
                                  std::vector<std::string> schedPolicies) {
  // Logging comes before the moves below, which empty both the logger pointer and the pattern
  // list. The null check is needed here because the replacement for a missing logger is made only
  // inside the constructor.
  if (logger) logger->Info("schedv1: Initialized Sched client", {log::Json("policies", JsonTexts(schedPolicies))});
  return std::make_shared<Client>(std::move(orvaneClient), std::move(unitsClient), std::move(agentID),
                                  std::move(localScheduler), std::move(logger), std::move(policyMapping),
                                  std::move(schedPolicies));
}

// One matching pattern is enough to make a type scheduled. With an empty pattern list the loop
// does not run and the type is continuous.
PolicyTemp Client::PolicyGetTemp(const std::string& policyType) {
  for (const auto& pattern : schedPolicies) {
    if (Matches(pattern, policyType)) {
      logger->Debug("schedv1: Policy is considered as scheduled", {log::Str("type", policyType)});
      return PolicyTemp::Scheduled;
    }
  }
  return PolicyTemp::Continuous;
}

// This and the custom variant leave the decision to ScheduledPolicyHandler, which must not be
// null. The patterns used by PolicyGetTemp play no part in it, so the two answers can differ for
// the same policy.
bool Client::IsPolicyScheduledBuiltin(const model::Policy& policy) {
  return ScheduledPolicyHandler->IsPolicyScheduledBuiltin(policy);
}

bool Client::IsPolicyScheduledCustom(const model::Policy& policy) {
  return ScheduledPolicyHandler->IsPolicyScheduledCustom(policy);
}

// The result may be null, either because no scheduler was given or because the router has none for
// the type. PolicyCancelSchedule and applySchedule test for that before they use it.
std::shared_ptr<SchedulerObject> Client::GetSchedulerObject(const std::string& policyType) {
  if (auto router = std::dynamic_pointer_cast<Router>(localScheduler)) return router->GetScheduler(policyType);
  return localScheduler;
}

std::shared_ptr<SchedulerObject> Client::LocalScheduler() { return localScheduler; }

// Works in two phases: first all the unit answers are fetched and checked, then they are handed to
// executors in the same order. A refusal by the second unit thus comes up before the first unit's
// answer has been scheduled.
Result<std::vector<model::Schedule>> Client::PolicySchedule(const model::Application& application,
                                                            const model::Policy& policy) {
  auto fromUnits = getSchedulesFromUnit(application, policy);
  if (!fromUnits) {
    logger->Error("schedv1: Failed to get schedules from unit", {log::Str("app", application.String())});
    return Fail(fromUnits.error());
  }
  std::vector<model::Schedule> schedules;
  // No answers is a success with an empty list, not an error.
  if (fromUnits->empty()) return schedules;
  logger->Info("schedv1: Received",
               {log::Str("from policy", application.String()), log::Str("schedules", RenderSchedules(*fromUnits))});
  for (const auto& universal : *fromUnits) {
    auto made = applySchedule(universal, application);
    if (!made) {
      return Fail(Error("failed to set schedules for execution for app " + application.String() + ": " +
                        made.error().message()));
    }
    if (!made->has_value()) {
      // An answer with nothing to schedule (an empty version 2 list) is passed over.
      logger->Warn("schedv1: Nothing scheduled for unit answer", {log::Str("policy", application.String())});
      continue;
    }
    // The two stars open the Result and then the optional inside it; both were checked above. The
    // log line below reads the id from the stored copy because the local one has been moved from.
    schedules.push_back(std::move(**made));
    logger->Info("schedv1: Just scheduled",
                 {log::Str("policy", application.String()), log::Str("schedule_id", schedules.back().ID)});
  }
  return schedules;
}

// Has three outcomes: an error, a schedule, or an empty optional when the executor found nothing
// to schedule. PolicySchedule stops at the first, stores the second and skips the third. The
// executor is picked by the application's policy type, not by the policy object.
Result<std::optional<model::Schedule>> Client::applySchedule(const UniversalSchedule& schedule,
                                                             const model::Application& application) {
  // The id is made here and passed in, so the executors do not choose ids of their own and a retry
  // of the whole call gets new ones.
  const std::string id = Upper(Uuid::NewRandom().String());
  auto executor = GetSchedulerObject(application.PolicyType);
  if (!executor) return Fail(Error("no scheduler for policy type " + application.PolicyType));
  auto made = executor->Exec(schedule, id, application);
  if (!made) {
    logger->Error("schedv1: Failed to exec schedules", {log::Err(made.error())});
    return Fail(made.error());
  }
  return made;
}

// All or nothing: the first answer that cannot be read or is invalid fails the call and drops
// those already kept. Order is preserved, so the schedules come out in the order in which the
// units gateway returned the bodies.
Result<std::vector<UniversalSchedule>> Client::getSchedulesFromUnit(const model::Application& application,
                                                                    const model::Policy& policy) {
  auto bodies = unitsClient->Schedules(application, policy, "");
  if (!bodies) {
    logger->Error("schedv1: Failed to retrieve schedules from unit",
                  {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID), log::Err(bodies.error())});
    return Fail(Error("failed to retrieve schedules from unit, " + bodies.error().message()));
  }
  std::vector<UniversalSchedule> kept;
  for (const auto& body : *bodies) {
    auto universal = ReadUniversalSchedule(body);
    if (!universal) {
      logger->Error("schedv1: Failed to unmarshal schedule", {log::Str("app_id", application.ID),
                                                              log::Str("policy_id", policy.ID),
                                                              log::Err(universal.error())});
      logger->Debug("schedv1: Request body", {log::Str("body", BoundedText(body))});
      return Fail(Error("failed to unmarshal schedule: " + universal.error().message()));
    }
    // The version must be settled before it is tested below, and the application takes part in
    // deciding it. Only version 1 answers are validated here; the others go on to their executor
    // as read.
    universal->DeduceVersion(application);
    if (universal->Version == 1) {
      if (Error invalid = validateGetSchedulesResponse(universal->GetV1())) {
        logger->Error("schedv1: invalid schedule from unit", {log::Err(invalid)});
        return Fail(Error("failed to unmarshal schedules " + BoundedText(body) + ", " + invalid.message()));
      }
    }
    // Logged before the move on the next line, after which the value is no longer there to print.
    logger->Info("schedv1: Received schedules from unit", {log::Str("schedules", universal->Value)});
    kept.push_back(std::move(*universal));
  }
  return kept;
}

// The id alone does not say which executor holds the schedule. The policy type has to be the one
// it was created under, or a router may send the cancel to a different executor.
Error Client::PolicyCancelSchedule(const std::string& policyType, const std::string& scheduleID) {
  auto executor = GetSchedulerObject(policyType);
  if (!executor) return Error("no scheduler for policy type " + policyType);
  return executor->Cancel(scheduleID);
}

// There is nothing to do on completion, so the id is ignored and the call succeeds.
Error Client::PolicyCompleteSchedule(const std::string&) { return {}; }

// The mapping is walked in the configuration's order and the first matching pattern wins, the
// same rule the units gateway follows, so tasks and deployments reach the same components.
std::optional<std::vector<config::ComponentUri>> Client::componentURIs(const std::string& policyType) const {
  // An entry whose unit list is empty still wins and gives an empty list. That differs from
  // nullopt, which means that no pattern matched and which getTasksFromUnit turns into an
  // "unsupported policy type" error.
  for (const auto& entry : policyMapping) {
    if (Matches(entry.Pattern, policyType)) return entry.Units;
  }
  return std::nullopt;
}

// Returns definitions and error side by side instead of a Result. After a failure at a later unit,
// defs may still hold what the earlier ones gave, so a caller has to look at err first, as
// runTasks does.
Client::Gathered Client::getTasksFromUnit(const std::string& tag, const std::string& startedBy,
                                          const std::string& contextName, const model::Application& application,
                                          const model::Policy& policy) {
  // Takes the fields by value and appends the three that identify the policy and the application,
  // so the failure lines below can all be traced to them.
  auto withApp = [&](std::vector<log::Field> fields) {
    fields.push_back(log::Str("policy_type", policy.Type));
    fields.push_back(log::Str("policy_id", policy.ID));
    fields.push_back(log::Str("app_id", application.ID));
    return fields;
  };
  Gathered gathered;
  auto uris = componentURIs(policy.Type);
  if (!uris) {
    logger->Log(log::Level::Error, "No urls in mapping",
                withApp({log::Str("policyType", policy.Type), log::Str("mappings", RenderMapping(policyMapping))}));
    gathered.err = Error("unsupported policy type: couldn't resolve " + policy.Type);
    return gathered;
  }
  // The request does not depend on the unit, so it is encoded once and the same body goes to each
  // of them. The policy is passed on as its JSON text.
  PutTasksRequest request{.Policy = policy.JSON,
                          .ContextID = application.ContextID,
                          .AgentID = agentID,
                          .ContextName = contextName,
                          .StartedBy = startedBy,
                          .Tag = tag};
  auto body = request.MarshalJSON();
  if (!body) {
    gathered.err = body.error();
    return gathered;
  }

  // Units are asked one after another in the order of the mapping. The definitions are collected
  // in that order, which is also the order in which ltmExecute posts them.
  for (const auto& component : *uris) {
    const std::string uri = JoinPath({component.Uri, "tasks"});
    gateways::Response reply = orvaneClient->DoRetryableRequest("PUT", uri, *body, {});
    if (reply.error) {
      logger->Log(log::Level::Error, "Failed the PUT request to unit",
                  withApp({log::Str("uri", uri), log::Err(reply.error)}));
      gathered.err = Error("failed the PUT request to unit " + reply.error.message());
      return gathered;
    }
    // Only 200 counts as an answer; another success code such as 204 is treated as a rejection.
    // The error names the unit's address because several units may serve one policy type.
    if (reply.status != 200) {
      logger->Log(log::Level::Error, "schedv1: Not OK status received from unit",
                  withApp({log::Str("input", *body), log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))}));
      gathered.err = Error("schedules request is rejected " + BoundedText(reply.body) + " (" + std::to_string(reply.status) +
                           ") for policy " + policy.Type + "(" + uri + ")");
      return gathered;
    }
    auto answer = UnmarshalPutTasksResponse(reply.body);
    if (!answer) {
      logger->Log(log::Level::Error, "Failed to unmarshal task def",
                  withApp({log::Str("body", BoundedText(reply.body)), log::Err(answer.error())}));
      gathered.err = Error("failed to unmarshal task " + BoundedText(reply.body) + ", " + answer.error().message());
      return gathered;
    }
    // An empty list, or a null in first place, ends the asking without an error: later units are
    // not contacted, and definitions from earlier units are kept and still run. If the first of
    // two units has no tasks, the second gets no request.
    if (answer->Tasks.empty() || !answer->Tasks.front().has_value()) {
      logger->Log(log::Level::Warn, "no tasks in response", withApp({}));
      return gathered;
    }
    // Nulls after the first place are passed over and do not end the asking. Definitions are moved
    // out, so the answer must not be read after this loop.
    for (auto& def : answer->Tasks) {
      if (def) gathered.defs.push_back(std::move(*def));
    }
    // This prints everything gathered so far, so with two units the second line repeats the
    // definitions of the first.
    logger->Info("Received task definition from unit", {log::Str("td", RenderDefs(gathered.defs))});
  }
  return gathered;
}

// Posting starts only after every needed unit has answered, so an error from the gathering means
// that no task was created. Such an error carries no CreatedTasks, whereas one from ltmExecute
// does, even when its list is empty.
Result<std::vector<std::string>> Client::runTasks(const std::string& tag, const std::string& startedBy,
                                                  const std::string& contextName,
                                                  const model::Application& application,
                                                  const model::Policy& policy) {
  Gathered gathered = getTasksFromUnit(tag, startedBy, contextName, application, policy);
  if (gathered.err) {
    logger->Error("Failed to get tasks from unit",
                  {log::Str("app_id", application.ID), log::Str("policy_id", policy.ID), log::Err(gathered.err)});
    return Fail(Error("failed to retrieve tasks from unit, " + gathered.err.message()));
  }
  return ltmExecute(gathered.defs);
}

Result<std::vector<std::string>> Client::PolicySetTaskSchedule(const model::Application& application,
                                                               const model::Policy& policy,
                                                               const std::string& contextName) {
  // A fired schedule has no user session and no tag; the empty tag still goes into the request.
  return runTasks("", kStartedBySchedule, contextName, application, policy);
}

Result<std::vector<std::string>> Client::PolicySetTaskUser(const model::Application& application,
                                                           const model::Policy& policy, const std::string& tag,
                                                           const std::string& sessionName,
                                                           const std::string& sessionLogin,
                                                           const std::string& contextName) {
  // The display name is preferred and the login stands in when it is empty: "alice" and "admin"
  // give "alice", while "" and "admin" give "admin".
  return runTasks(tag, sessionName.empty() ? sessionLogin : sessionName, contextName, application, policy);
}

// Posts in order and stops at the first failure. Tasks already created are not cancelled; their
// ids travel in the error so that the caller can deal with them. With no definitions nothing is
// sent and the result is an empty list.
Result<std::vector<std::string>> Client::ltmExecute(const std::vector<ltm::TaskDef>& defs) {
  std::vector<std::string> ids;
  for (const auto& def : defs) {
    auto body = def.MarshalJSON();
    // A definition that cannot be encoded is handled like a failed request, because earlier ones
    // in the list may already be running.
    if (!body) return Fail(WithCreated(body.error().message(), ids, body.error()));
    gateways::Response reply = orvaneClient->DoRetryableRequest("POST", kTaskManagerTasksPath, *body, {});
    if (reply.error) {
      logger->Error("schedv1: Failed to exec POST on",
                    {log::Str("uri", kTaskManagerTasksPath), log::Err(reply.error)});
      return Fail(WithCreated(reply.error.message(), ids, reply.error));
    }
    // The task manager confirms a creation with 201, so even a 200 is taken as a rejection. The
    // body that was sent is put into the message to show which definition was refused.
    if (reply.status != 201) {
      logger->Error("schedv1: Received fail", {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
      return Fail(WithCreated("POST /tasks is rejected " + BoundedText(reply.body) + " (" + std::to_string(reply.status) +
                                  ") for task(" + *body + ")",
                              ids));
    }
    auto created = ltm::UnmarshalTaskShort(reply.body);
    if (!created) {
      logger->Error("schedv1: Failed to unmarshal taskShort from POST /tasks", {log::Err(created.error())});
      return Fail(WithCreated("failed to unmarshal task " + BoundedText(reply.body) + ", " + created.error().message(), ids));
    }
    // The id is recorded before the next post, so a failure there already includes it.
    ids.push_back(created->IDString);
    logger->Info("schedv1: Task pushed", {log::Str("id", created->IDString), log::Str("state", created->State)});
  }
  return ids;
}

Error Client::PolicyCancelTask(const std::string& taskID) { return ltmCancel(taskID); }

Error Client::ltmCancel(const std::string& taskID) {
  // Without an id the address would end in a bare slash and no longer name a single task, so the
  // call is refused before any request is made.
  if (taskID.empty()) return Error("null taskId");
  const std::string uri = std::string(kTaskManagerTasksPath) + "/" + TaskPathElement(taskID);
  gateways::Response reply = orvaneClient->DoRetryableRequest("DELETE", uri, std::nullopt, {});
  if (reply.error) {
    logger->Error("[ltmCancel] failed to delete task", {log::Str("uri", uri), log::Err(reply.error)});
    return Error("schedv1: connectivity " + reply.error.message());
  }
  // Cancelling can be repeated: 204, 404 and 409 all mean that the task is not left to run, so
  // they succeed and differ only in the log. Anything else, such as 500, becomes an error with the
  // status in it.
  switch (reply.status) {
    case 204:
      logger->Info("[ltmCancel] Task deleted", {log::Str("id", taskID)});
      return {};
    case 404:
      logger->Info("[ltmCancel] Task Not Found (task already completed or not found)", {log::Str("id", taskID)});
      return {};
    case 409:
      logger->Info("[ltmCancel] Task Conflict (task already completed)", {log::Str("id", taskID)});
      return {};
    default:
      logger->Error("[ltmCancel] failed to delete task",
                    {log::Str("uri", uri), log::Int("status", reply.status), log::Str("body", BoundedText(reply.body))});
      return Error("schedv1: failed to DELETE /task " + BoundedText(reply.body) + " (" + std::to_string(reply.status) + ")");
  }
}

// Returns the tasks of all groups in the order asked, or an error if any group fails, in which
// case the groups already read are dropped. An empty id list sends no request. firstTask is an
// output for logging and stays untouched when no task comes back.
Result<std::vector<ltm::Task>> Client::ltmPoll(const std::vector<std::string>& taskIDs, std::string& firstTask) {
  std::vector<ltm::Task> tasks;
  for (size_t start = 0; start < taskIDs.size(); start += kPollGroupSize) {
    // The last group may be short: 20 ids are asked as 0 to 7, 8 to 15 and 16 to 19, in three
    // requests.
    const size_t end = std::min(start + kPollGroupSize, taskIDs.size());
    // The first id follows this prefix directly and the others repeat the parameter, so ids 5 and
    // 6 give "?id=5&id=6".
    std::string uri = std::string(kTaskManagerTasksPath) + "?id=";
    for (size_t i = start; i < end; ++i) {
      // Escaped so that an id cannot end the query or add parameters of its own.
      uri += (i > start ? "&id=" : "") + QueryEscape(taskIDs[i]);
    }
    gateways::Response reply = orvaneClient->DoRetryableRequest("GET", uri, std::nullopt, {});
    if (reply.error) {
      logger->Error("schedv1: failed to poll task", {log::Str("uri", uri), log::Err(reply.error)});
      return Fail(Error("failed to poll ltm: connectivity " + reply.error.message() + " " + uri));
    }
    if (reply.status != 200) {
      logger->Error("schedv1: failed to poll tasks",
                    {log::Int("status", reply.status), log::Str("body", BoundedText(reply.body)), log::Str("uri", uri)});
      return Fail(Error("failed to poll ltm: status " + std::to_string(reply.status) + " " + BoundedText(reply.body) + " " + uri));
    }
    auto collection = ltm::UnmarshalTaskCollection(reply.body);
    if (!collection) {
      logger->Error("schedv1: Failed to unmarshal taskShort from GET /tasks",
                    {log::Err(collection.error()), log::Str("body", BoundedText(reply.body))});
      return Fail(Error("failed to unmarshal poll result " + collection.error().message() + " " + BoundedText(reply.body)));
    }
    // Has to run before the items are appended below, since an empty tasks list is what marks the
    // first group with any items. Later groups skip the second parse of the body.
    if (tasks.empty() && !collection->Items.empty()) {
      // The first task as the task manager wrote it, for the log.
      auto doc = jsondoc::Parse(reply.body);
      const jsondoc::Value* items = doc ? doc->Find("items") : nullptr;
      // The text is copied into a string because the parsed document ends with this block.
      if (items != nullptr && !items->items.empty()) firstTask = std::string(items->items.front().raw);
    }
    for (auto& task : collection->Items) tasks.push_back(std::move(task));
  }
  return tasks;
}

// The result is a subset of the ids asked for. An id that is unfinished, or that the task manager
// does not report, is simply absent, so a caller cannot tell these two cases apart from the list.
Result<std::vector<std::string>> Client::PolicyGetCompletedTasks(const std::vector<std::string>& taskIDs) {
  std::string firstTask;
  auto tasks = ltmPoll(taskIDs, firstTask);
  if (!tasks) {
    logger->Error("Failed to poll", {log::Err(tasks.error())});
    return Fail(Error("failed to get completed tasks " + tasks.error().message()));
  }
  std::vector<std::string> completed;
  // Returning here keeps the debug line below from printing an empty first task. It is only a
  // warning, and the caller gets an empty list as a success.
  if (tasks->empty()) {
    logger->Warn("Pulled from LTM zero tasks", {log::Json("tasks ids", JsonTexts(taskIDs))});
    return completed;
  }
  logger->Debug("Pulled from LTM", {log::Str("task[0]", firstTask)});
  for (const auto& task : *tasks) {
    if (task.State == "completed") completed.push_back(task.IDString);
  }
  return completed;
}

}  // namespace plovet::sched
