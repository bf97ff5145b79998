#pragma once

#include <string>
#include <vector>

#include "history/event.h"

namespace plovet::ctl {

// The events for a person: one line each, oldest first, under a heading (TIME, STEP, EVENT, POLICY
// TYPE, POLICY ID, CONTEXT, SEQ, STATUS, DETAIL; "-" for an empty cell), then the number shown.
// DETAIL is the unit's HTTP status, code and message of a refusal or failure, or a step's error.
std::string RenderHistoryTable(const std::vector<history::Event>& events);

// The events for scripts: {"history": FILE, "events": [...]}, each event with the keys of the
// event fields in their order (time as RFC 3339 UTC with milliseconds, httpStatus null when there
// was no answer). Texts that are not valid UTF-8 are repaired with U+FFFD; DEL and the C1
// controls are written as \u escapes.
std::string RenderHistoryJson(const std::string& historyFile, const std::vector<history::Event>& events);

// An event's time: RFC 3339 in UTC with milliseconds ("2027-01-05T00:12:28.120Z").
std::string EventTime(int64_t unixMillis);

}  // namespace plovet::ctl
