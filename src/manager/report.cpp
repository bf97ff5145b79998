#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.h"
#include "manager/deployment_error.h"
#include "manager/manager.h"
#include "model/schedule.h"

namespace plovet::manager {

using model::ApplicationStatus;

Error Manager::Report() {
  for (ApplicationStatus status : {ApplicationStatus::Deployed, ApplicationStatus::Error}) {
    Result<std::vector<model::Application>> applications = storage->GetApplicationsByStatus(status);
    if (!applications) return Error("getting applications for reporting: " + applications.error().message());
    if (applications->empty()) {
      logger->Debug("Report: Nothing to report", {log::Str("status", model::String(status))});
      continue;
    }
    for (model::Application& application : *applications) {
      const std::string id = application.ID;
      if (Error err = reportApp(std::move(application))) {
        // The rest waits for the next report: their statuses are left as they are.
        logger->Error("Report: Failed to report application status", {log::Str("app_id", id), log::Err(err)});
        return Error("reporting application status: " + err.message());
      }
      progress();
    }
  }
  return {};
}

Error Manager::ReportApp(const std::string& applicationID) {
  Result<model::Application> application = storage->GetApplicationByID(applicationID);
  if (!application) return Error("getting application by id: " + application.error().message());
  if (Error err = reportApp(std::move(*application))) return Error("reporting application status: " + err.message());
  return {};
}

Error Manager::reportApp(model::Application application) {
  bool sent = false;
  if (reportPolicies.contains(application.PolicyType) || application.Status == ApplicationStatus::Error) {
    Result<std::vector<model::Schedule>> schedules = storage->GetSchedulesForApp(application);
    if (!schedules) {
      return Error("failed to get schedules for app " + application.ID + " (" + schedules.error().message() + ")");
    }
    std::optional<Time> nextRunTime = model::MinNextRunTime(*schedules);
    logger->Info("Report app: Reporting application status",
                 {log::Str("app", application.String()),
                  nextRunTime ? log::Str("nrt", FormatRFC3339Nano(*nextRunTime)) : log::Json("nrt", "null")});
    // The presence of a deployment error, not the status, chooses what POLM is told.
    ApplicationStatus state = ApplicationStatus::Deployed;
    std::vector<errors::Error> reported;
    if (application.DeploymentError) {
      state = ApplicationStatus::Error;
      reported.push_back(*application.DeploymentError);
    } else if (application.Status == ApplicationStatus::Error) {
      // A failure whose record went missing is still a failure.
      state = ApplicationStatus::Error;
      reported.push_back(NewDeploymentError("ErrDeploymentFailed", "Deployment failed; no error was recorded"));
    }
    // A failure leaves the status for the next report.
    if (Error err = polmClient->PatchApplications(application.ContextID, application.PolicyID, state,
                                                  application.SequenceID, nextRunTime, reported)) {
      return err;
    }
    sent = true;
  }

  switch (application.Status) {
    case ApplicationStatus::Deployed:
      application.Status = ApplicationStatus::Completed;
      break;
    case ApplicationStatus::Error:
      application.Status = ApplicationStatus::CompletedWithError;
      break;
    default:
      logger->Info("Report: preserving pending application status",
                   {log::Str("app_id", application.ID), log::Str("status", model::String(application.Status))});
      if (sent) historyEvent("reported", application);
      return {};
  }
  Error written = storage->UpdateApplication(application);
  if (sent) historyEvent("reported", application);
  if (written) return written;
  logger->Info("Report: completed",
               {log::Str("app_id", application.ID), log::Str("status", model::String(application.Status))});
  return {};
}

}  // namespace plovet::manager
