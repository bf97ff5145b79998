/*
 * Turns history events into an aligned text table or a JSON document, keeping the order of the
 * vector it is given. Both forms write times through EventTime. The table names its members one by
 * one, while the JSON walks history::kEventFields, so a field added to that list reaches the JSON
 * but not the table.
 */
#include "ctl/history_view.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "ctl/table.h"
#include "ctl/terminal_json.h"

namespace plovet::ctl {

namespace {

// Joins what is present: status 400, code "BAD" and message "no port" give "400 BAD: no port";
// without the code it is "400 no port". A status of 0 counts as none.
std::string Detail(const history::Event& event) {
  std::string detail;
  if (event.httpStatus != 0) detail = std::to_string(event.httpStatus);
  auto add = [&detail](const std::string& text, const char* separator) {
    if (text.empty()) return;
    if (!detail.empty()) detail += separator;
    detail += text;
  };
  add(event.code, " ");
  add(event.message, event.code.empty() ? " " : ": ");
  return detail;
}

}  // namespace

std::string EventTime(int64_t unixMillis) {
  int64_t seconds = unixMillis / 1000;
  int64_t millis = unixMillis % 1000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 ms that
  // is 0 s and -1 ms, turned here into -1 s and 999 ms: 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const Time::Civil c = Time::Unix(seconds, 0).ToCivil();
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03lldZ", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second, static_cast<long long>(millis));
  return text;
}

std::string RenderHistoryTable(const std::vector<history::Event>& events) {
  constexpr std::size_t kColumns = 9;
  std::vector<std::array<std::string, kColumns>> lines;
  lines.push_back({"TIME", "STEP", "EVENT", "POLICY TYPE", "POLICY ID", "CONTEXT", "SEQ", "STATUS", "DETAIL"});
  for (const history::Event& event : events) {
    // The application id decides, not the number, so an application's sequence of 0 still prints
    // as 0.
    const bool ofApplication = !event.applicationId.empty();
    lines.push_back({EventTime(event.timeMs), Cell(event.step), Cell(event.kind), Cell(event.policyType),
                     Cell(event.policyId), Cell(event.contextId), ofApplication ? std::to_string(event.sequenceId) : "-",
                     Cell(event.status), Cell(Detail(event))});
  }
  return Aligned(lines) + std::to_string(events.size()) + (events.size() == 1 ? " event\n" : " events\n");
}

std::string RenderHistoryJson(const std::string& historyFile, const std::vector<history::Event>& events) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const history::Event& event : events) {
    Json item = Json::object();
    for (const history::EventField& field : history::kEventFields) {
      switch (field.kind) {
        // The kind must match the member pointer that the entry sets: `number` for the three
        // numeric kinds, `text` for Text.
        case history::EventField::Kind::Time: item[field.key] = EventTime(event.*field.number); break;
        case history::EventField::Kind::Int: item[field.key] = event.*field.number; break;
        case history::EventField::Kind::OptionalInt:
          item[field.key] = event.*field.number != 0 ? Json(event.*field.number) : Json(nullptr);
          break;
        case history::EventField::Kind::Text: item[field.key] = event.*field.text; break;
      }
    }
    list.push_back(std::move(item));
  }
  Json document{{"history", historyFile}, {"events", std::move(list)}};
  return TerminalJson(document.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

}  // namespace plovet::ctl
