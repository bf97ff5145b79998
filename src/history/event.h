#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace plovet::history {

// One thing the service did, as the history keeps it: when, in which step, what happened to which
// application, and for a refusal or failure what the unit or the step said. No policy document
// and no secret is ever part of an event.
struct Event {
  // Given by the history file, increasing; 0 before the event is written.
  int64_t id = 0;
  // Milliseconds since the Unix epoch; stamped when recorded if left 0.
  int64_t timeMs = 0;
  // The step that did it: "pull", "push", "report", "report_app", "run_on_demand", ...
  std::string step;
  // What happened; one of the kEventKinds.
  std::string kind;
  std::string applicationId;
  std::string policyType;
  std::string policyId;
  std::string contextId;
  // The application's sequence number at the time.
  int64_t sequenceId = 0;
  // The application's status after the event ("" when the event names no application).
  std::string status;
  // The unit's HTTP status for a refusal or failure that had an answer; 0 when there was none.
  int64_t httpStatus = 0;
  // The unit's error code and message, or the step's error text (message only).
  std::string code;
  std::string message;

  friend bool operator==(const Event&, const Event&) = default;
};

// The kinds of events: a pull added, updated or withdrew an application; a push deployed it, was
// refused or failed, revoked it, dropped it locally, failed to revoke it or gave up revoking it; a
// report sent its status; a step failed.
inline constexpr std::array<const char*, 12> kEventKinds = {
    "added",       "updated", "withdrawn",     "deployed",       "deploy_refused", "deploy_failed",
    "revoked",     "dropped", "revoke_failed", "revoke_gave_up", "reported",       "step_failed"};

// The fields of an event as the history file's columns and the JSON form's keys; the file's writer
// and reader and the JSON form walk this one table.
struct EventField {
  enum class Kind { Time, Int, OptionalInt, Text };
  const char* column;
  const char* key;
  Kind kind;
  int64_t Event::*number = nullptr;
  std::string Event::*text = nullptr;
};

inline constexpr std::array<EventField, 12> kEventFields = {{
    {"time_ms", "time", EventField::Kind::Time, &Event::timeMs, nullptr},
    {"step", "step", EventField::Kind::Text, nullptr, &Event::step},
    {"kind", "event", EventField::Kind::Text, nullptr, &Event::kind},
    {"application_id", "applicationId", EventField::Kind::Text, nullptr, &Event::applicationId},
    {"policy_type", "policyType", EventField::Kind::Text, nullptr, &Event::policyType},
    {"policy_id", "policyId", EventField::Kind::Text, nullptr, &Event::policyId},
    {"context_id", "contextId", EventField::Kind::Text, nullptr, &Event::contextId},
    {"sequence_id", "sequenceId", EventField::Kind::Int, &Event::sequenceId, nullptr},
    {"status", "status", EventField::Kind::Text, nullptr, &Event::status},
    {"http_status", "httpStatus", EventField::Kind::OptionalInt, &Event::httpStatus, nullptr},
    {"code", "code", EventField::Kind::Text, nullptr, &Event::code},
    {"message", "message", EventField::Kind::Text, nullptr, &Event::message},
}};

// The longest message an event keeps, in bytes; longer ones are cut (see BoundedText).
inline constexpr size_t kEventMessageLimit = 512;

}  // namespace plovet::history
