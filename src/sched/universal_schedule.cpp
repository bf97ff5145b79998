/*
 * Carries a unit's schedules as raw JSON and interprets them on demand. ReadUniversalSchedule
 * stores the bytes, DeduceVersion sets the generation from the policy type, and the caller then
 * picks GetV1 or GetV2, neither of which looks at Version.
 */
#include "sched/universal_schedule.h"

#include "model/json_doc.h"
#include "sched/json_reading.h"

namespace plovet::sched {

void UniversalSchedule::DeduceVersion(const model::Application& application) {
  Version = application.PolicyType == kScriptingPolicyType ? 2 : 1;
}

std::vector<Schedule> UniversalSchedule::GetV1() const {
  std::vector<Schedule> schedules;
  // What was read before a failure is kept on purpose; the validation judges it.
  (void)UnmarshalSchedules(Value, schedules);
  return schedules;
}

Result<std::vector<std::string>> UniversalSchedule::GetV2() const {
  auto doc = jsondoc::Parse(Value);
  if (!doc) return Fail(doc.error());
  std::vector<std::string> items;
  // A JSON null is an empty list, whereas an empty Value has already failed in Parse.
  if (doc->kind == jsondoc::Kind::Null) return items;
  if (doc->kind != jsondoc::Kind::Array) return Fail(NotOfType(*doc, "[]json.RawMessage"));
  items.reserve(doc->items.size());
  for (const auto& item : doc->items) items.emplace_back(item.raw);
  return items;
}

Result<UniversalSchedule> ReadUniversalSchedule(std::string_view body) {
  auto doc = jsondoc::Parse(body);
  if (!doc) return Fail(doc.error());
  UniversalSchedule schedule;
  if (doc->kind == jsondoc::Kind::Null) return schedule;
  if (doc->kind != jsondoc::Kind::Object) return Fail(NotOfType(*doc, "UniversalSchedule"));
  // An absent member leaves Value empty, while a null member is stored as the text null.
  if (const jsondoc::Value* value = doc->Find("schedules")) schedule.Value = std::string(value->raw);
  return schedule;
}

}  // namespace plovet::sched
