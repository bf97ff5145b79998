/*
 * Builds the application rows for display by joining two lists read over one read-only connection.
 * The schedules are first reduced to the earliest next run time per application, then each
 * application becomes a row that looks up its time, and the rows are sorted at the end. A failure
 * of either read returns its error without partial rows.
 */
#include "ctl/database_reader.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/rfc3339.h"
#include "model/application.h"
#include "storage/sqlite.h"

namespace plovet::ctl {

namespace {

// True when `a` is an earlier time than `b`; texts that are not times sort after times.
bool Earlier(const std::string& a, const std::string& b) {
  // Parsed times compare as instants, so offsets count: "2027-01-05T01:00:00+02:00" is 23:00Z the
  // day before and comes before "2027-01-05T00:00:00Z", though its text sorts after.
  auto ta = ParseRFC3339(a);
  auto tb = ParseRFC3339(b);
  if (ta && tb) return ta->Before(*tb);
  // Exactly one text is a time here; `a` is earlier only if it is that one.
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  return a < b;
}

}  // namespace

Result<std::vector<ApplicationRow>> ReadApplications(const std::string& databaseFile,
                                                     std::chrono::milliseconds busyTimeout) {
  storage::Sqlite db(databaseFile, busyTimeout, storage::sql::OpenMode::ReadOnly);
  auto applications = db.ListApplications();
  if (!applications) return Fail(applications.error());
  auto schedules = db.ListSchedules();
  if (!schedules) return Fail(schedules.error());

  std::map<std::string, std::string> nextRun;  // application id -> earliest next run time
  for (const auto& schedule : *schedules) {
    if (schedule.NextRunTime.empty()) continue;
    // `emplace` leaves an existing entry alone, so `it` points at the earliest time found so far.
    auto [it, added] = nextRun.emplace(schedule.ApplicationID, schedule.NextRunTime);
    if (!added && Earlier(schedule.NextRunTime, it->second)) it->second = schedule.NextRunTime;
  }

  std::vector<ApplicationRow> rows;
  rows.reserve(applications->size());
  for (const auto& app : *applications) {
    ApplicationRow row;
    row.id = app.ID;
    row.policyType = app.PolicyType;
    row.policyId = app.PolicyID;
    row.contextId = app.ContextID;
    row.statusCode = static_cast<int>(app.Status);
    row.status = model::String(app.Status);
    // A status without a name still shows a word; `statusCode` keeps its number.
    if (row.status.empty()) row.status = "unknown";
    row.everDeployed = app.EverDeployed;
    row.sequenceId = app.SequenceID;
    if (app.DeploymentError) row.deploymentError = DeploymentErrorView{app.DeploymentError->Code, app.DeploymentError->GetMessage()};
    if (auto it = nextRun.find(app.ID); it != nextRun.end()) row.nextRunTime = it->second;
    rows.push_back(std::move(row));
  }
  // The id as last key gives rows that agree in the other three a fixed order.
  std::sort(rows.begin(), rows.end(), [](const ApplicationRow& a, const ApplicationRow& b) {
    return std::tie(a.policyType, a.policyId, a.contextId, a.id) < std::tie(b.policyType, b.policyId, b.contextId, b.id);
  });
  return rows;
}

}  // namespace plovet::ctl
