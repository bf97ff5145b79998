/*
 * Writes the body of a task request and reads the unit's answer. The request is joined as text in
 * a fixed member order, with the policy spliced in as JSON. The answer is parsed and then checked
 * level by level, and the first mismatch ends the reading with an error.
 */
#include "sched/unit_tasks.h"

#include "gateways/polm/wire.h"
#include "model/json_doc.h"
#include "sched/json_reading.h"

namespace plovet::sched {

Result<std::string> PutTasksRequest::MarshalJSON() const {
  // Encoded before anything is joined, so a policy that fails here yields the error and no partial
  // body.
  auto policy = gateways::polm::EncodeRawJSON(Policy);
  if (!policy) return policy;
  const std::string contextIDs = "[" + jsondoc::QuoteString(ContextID) + "]";
  const std::string resource = gateways::polm::Resource{.ID = ContextID}.MarshalJSON();
  const std::string context =
      gateways::polm::Resource{.ID = ContextID, .AgentID = AgentID, .Name = ContextName}.MarshalJSON();
  std::string out = "{\"policy\":" + *policy + ",\"contextIds\":" + contextIDs + ",\"resources\":[" + resource +
                    "],\"context\":[" + context + "]";
  if (!StartedBy.empty()) out += ",\"startedByUser\":" + jsondoc::QuoteString(StartedBy);
  out += ",\"tags\":[" + jsondoc::QuoteString(Tag) + "]}";
  return out;
}

Result<PutTasksResponse> UnmarshalPutTasksResponse(std::string_view body) {
  auto doc = jsondoc::Parse(body);
  if (!doc) return Fail(doc.error());
  PutTasksResponse response;
  if (doc->kind == jsondoc::Kind::Null) return response;
  if (doc->kind != jsondoc::Kind::Object) return Fail(NotOfType(*doc, "PutTasksResponse"));
  const jsondoc::Value* tasks = doc->Find("tasks");
  auto isList = jsondoc::ExpectArray(tasks, {"PutTasksResponse", "tasks"}, "[]TaskResponse");
  if (!isList) return Fail(isList.error());
  // tasks may be a null pointer here, so it is dereferenced only after ExpectArray has said true.
  if (!*isList) return response;
  for (const auto& item : tasks->items) {
    std::optional<ltm::TaskDef> def;
    if (item.kind != jsondoc::Kind::Null) {
      if (item.kind != jsondoc::Kind::Object) {
        return Fail(jsondoc::TypeError(item, {"PutTasksResponse", "tasks"}, "TaskResponse"));
      }
      const jsondoc::Value* task = item.Find("task");
      if (task != nullptr && task->kind != jsondoc::Kind::Null) {
        def.emplace();
        if (Error err = ltm::DecodeTaskDef(*task, "tasks.task", *def)) return Fail(err);
      }
    }
    // A null item, or one with no task or a null task, still adds an empty entry, so Tasks keeps
    // the length and order of the answer's list.
    response.Tasks.push_back(std::move(def));
  }
  return response;
}

}  // namespace plovet::sched
