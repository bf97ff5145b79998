/*
 * Renders one Status as text for a person or as JSON for scripts. Both forms walk the same
 * application rows, show the same three steps and take their totals per status from CountByStatus,
 * which in turn rests on the names and the order of StatusNames. The text passes outside values
 * through Cell and leaves out what is zero or unknown, while the JSON keeps the values as they
 * are, with null for what is absent. Neither form changes the Status.
 */
#include "ctl/render.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "ctl/render_retries.h"
#include "ctl/table.h"
#include "ctl/terminal_json.h"
#include "model/application.h"

namespace plovet::ctl {

namespace {

const char* StateName(ServiceState state) {
  switch (state) {
    case ServiceState::Up: return "up";
    case ServiceState::Down: return "down";
    case ServiceState::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators; without it the function would end without a
  // result.
  return "unknown";
}

std::string ErrorCell(const ApplicationRow& row) {
  if (!row.deploymentError) return "";
  if (row.deploymentError->message.empty()) return row.deploymentError->code;
  return row.deploymentError->code + ": " + row.deploymentError->message;
}

// The steps that plovetctl status shows, in this order.
constexpr const char* kShownSteps[] = {"pull", "push", "report"};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3fs", seconds);
  return text;
}

// Has three outcomes: nothing, one line that says why the steps are unknown, or the table. The
// last two end with a blank line of their own, so the caller adds none and an empty result leaves
// no gap.
std::string LastStepsTable(const Status& status) {
  if (!status.lastSteps) {
    // Nothing to say while the service is not up.
    if (status.lastStepsDetail.empty()) return "";
    return "last steps unknown: " + Cell(status.lastStepsDetail) + "\n\n";
  }
  constexpr std::size_t kColumns = 5;
  std::vector<std::array<std::string, kColumns>> lines;
  lines.push_back({"STEP", "LAST RUN", "TOOK", "LAST SUCCESS", "ERROR"});
  for (const char* name : kShownSteps) {
    const LastStep& step = status.lastSteps->Of(name);
    // A step that has not run still gets its row, with "never" for the times and "-" for the
    // duration.
    lines.push_back({name, step.lastRun ? Cell(*step.lastRun) : "never",
                     step.lastDurationSeconds ? Seconds(*step.lastDurationSeconds) : "-",
                     step.lastSuccess ? Cell(*step.lastSuccess) : "never", Cell(step.lastError.value_or(""))});
  }
  return Aligned(lines) + "\n";
}

}  // namespace

// Collects the names by asking the model for 0, 1, 2 and so on until one comes back empty. The
// enumerators must therefore run from 0 without a gap: a nameless value in the middle would end
// the list early, and the statuses after it would be counted as "unknown". The list is built once,
// on the first call, and the reference stays valid afterwards.
const std::vector<std::string>& StatusNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (int n = 0;; ++n) {
      std::string name = model::String(static_cast<model::ApplicationStatus>(n));
      if (name.empty()) break;
      names.push_back(std::move(name));
    }
    // Must stay last, because CountByStatus takes the final entry as the place for statuses it
    // cannot match.
    names.push_back("unknown");
    return names;
  }();
  return kNames;
}

// Returns an entry for each name, zeros included, in the order of StatusNames. Each row is counted
// exactly once, so the counts add up to the number of rows.
std::vector<std::pair<std::string, int>> CountByStatus(const std::vector<ApplicationRow>& applications) {
  std::vector<std::pair<std::string, int>> counts;
  for (const auto& name : StatusNames()) counts.emplace_back(name, 0);
  for (const auto& row : applications) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == row.status; });
    if (it == counts.end()) it = counts.end() - 1;  // "unknown"
    ++it->second;
  }
  return counts;
}

std::string RenderTable(const Status& status) {
  std::string out;
  out += "service   " + std::string(StateName(status.service.state));
  if (!status.service.url.empty()) out += " (" + Cell(status.service.url) + ")";
  if (!status.service.detail.empty()) out += ": " + Cell(status.service.detail);
  out += "\nconfig    " + Cell(status.configPath) + "\ndatabase  " + Cell(status.databasePath) + "\n\n";
  out += LastStepsTable(status);

  constexpr std::size_t kColumns = 7;
  std::vector<std::array<std::string, kColumns>> lines;
  lines.push_back({"POLICY TYPE", "POLICY ID", "CONTEXT", "STATUS", "EVER DEPLOYED", "NEXT RUN", "ERROR"});
  for (const auto& row : status.applications) {
    lines.push_back({Cell(row.policyType), Cell(row.policyId), Cell(row.contextId), Cell(row.status),
                     row.everDeployed ? "yes" : "no", Cell(row.nextRunTime.value_or("")), Cell(ErrorCell(row))});
  }
  out += Aligned(lines);
  out += RetriesTable(status);

  out += "\n";
  // The width starts at that of "total" and grows only with names that will be printed, so a long
  // status with no applications does not widen the column.
  std::size_t nameWidth = 5;  // "total"
  for (const auto& [name, count] : CountByStatus(status.applications)) {
    if (count > 0) nameWidth = std::max(nameWidth, name.size());
  }
  for (const auto& [name, count] : CountByStatus(status.applications)) {
    // The filter must be the same as in the loop above. A name left out there could be longer than
    // the width, and the unsigned subtraction would wrap to a huge padding. With a width of 8, a
    // name of 8 letters gets 2 blanks and "total" gets 5, so both numbers start in the same
    // column.
    if (count > 0) out += name + std::string(nameWidth - name.size() + 2, ' ') + std::to_string(count) + "\n";
  }
  out += "total" + std::string(nameWidth - 5 + 2, ' ') + std::to_string(status.applications.size()) + "\n";
  return out;
}

// Unlike the table, it lists the statuses with a count of 0 too, so a script finds the same keys
// whatever the applications are.
std::string RenderJson(const Status& status) {
  using Json = nlohmann::ordered_json;
  Json applications = Json::array();
  for (const auto& row : status.applications) {
    // Stays null when the row has no error, so the key is there either way.
    Json error = nullptr;
    if (row.deploymentError) error = Json{{"code", row.deploymentError->code}, {"message", row.deploymentError->message}};
    applications.push_back(Json{{"id", row.id},
                                {"policyType", row.policyType},
                                {"policyId", row.policyId},
                                {"contextId", row.contextId},
                                {"status", row.status},
                                {"statusCode", row.statusCode},
                                {"everDeployed", row.everDeployed},
                                {"deploymentError", error},
                                {"nextRunTime", row.nextRunTime ? Json(*row.nextRunTime) : Json(nullptr)},
                                {"retry", RetryOf(status, row.id)}});
  }
  Json counts = Json::object();
  for (const auto& [name, count] : CountByStatus(status.applications)) counts[name] = count;
  // The document is an ordered one, so the keys come out as listed here. "lastSteps" is entered as
  // null to hold its place, and remains null when the steps are unknown.
  Json document{{"config", status.configPath},
                {"database", status.databasePath},
                {"service",
                 {{"state", StateName(status.service.state)},
                  {"url", status.service.url},
                  {"detail", status.service.detail}}},
                {"applications", std::move(applications)},
                {"counts", std::move(counts)},
                {"total", status.applications.size()},
                {"lastSteps", nullptr},
                {"push", PushJson(status)},
                {"pushDetail", status.pushDetail}};
  if (status.lastSteps) {
    Json steps = Json::object();
    // Generic because the step's optionals hold different types, texts and a number.
    auto orNull = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    for (const char* name : kShownSteps) {
      const LastStep& step = status.lastSteps->Of(name);
      steps[name] = Json{{"lastRun", orNull(step.lastRun)},
                         {"lastSuccess", orNull(step.lastSuccess)},
                         {"durationSeconds", orNull(step.lastDurationSeconds)},
                         {"error", orNull(step.lastError)},
                         {"runs", step.runs},
                         {"failures", step.failures}};
    }
    // Assigning to an existing key keeps its position, so the steps appear before "push" and not
    // at the end.
    document["lastSteps"] = std::move(steps);
  }
  // The replace handler matters because dump would otherwise throw on text that is not valid
  // UTF-8, and one bad message would cost the whole output.
  return TerminalJson(document.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

}  // namespace plovet::ctl
