#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/application.h"
#include "sched/schedule_document.h"

namespace plovet::sched {

// The policy type whose schedules are version 2 items run by the scheduler service.
inline constexpr char kScriptingPolicyType[] = "policy.management.scripting";

// UniversalSchedule carries the schedules one component unit answered, in either generation:
// version 1 schedule documents or version 2 items that are passed on uninterpreted. A plain value.
struct UniversalSchedule {
  // The bytes of the answer's "schedules" value exactly as the unit wrote them; empty when the
  // answer had no such member.
  std::string Value{};
  // 1 or 2, set by DeduceVersion; 0 until then.
  int Version = 0;

  // Version 2 for the scripting policy type (exact match), else version 1.
  void DeduceVersion(const model::Application& application);
  // The value read as schedule documents; reading errors are not reported: the list holds what
  // could be read, and a value that is not valid JSON gives an empty list.
  std::vector<Schedule> GetV1() const;
  // The value read as a list of JSON items, each kept byte for byte; the reader's error otherwise.
  Result<std::vector<std::string>> GetV2() const;

  friend bool operator==(const UniversalSchedule&, const UniversalSchedule&) = default;
};

// Reads a unit's answer body: the raw "schedules" member becomes Value, other members are
// ignored; a body that is not a JSON object (or null) is an error. Version stays 0.
Result<UniversalSchedule> ReadUniversalSchedule(std::string_view body);

}  // namespace plovet::sched
