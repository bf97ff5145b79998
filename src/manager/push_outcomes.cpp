#include "manager/deployment_error.h"
#include "manager/manager.h"

namespace plovet::manager {

// What the push did with each application, told to the operator's ledger beside the metrics.

void Manager::noteRecorded(const model::Application& application, model::ApplicationStatus before) {
  if (pushLedger_ == nullptr) return;
  using model::ApplicationStatus;
  switch (before) {
    case ApplicationStatus::ToAdd:
    case ApplicationStatus::ToUpdate:
      if (application.Status == ApplicationStatus::Error) {
        // Schedules that could not be created: stored as failed, tried again after the next pull.
        std::string text = application.DeploymentError ? application.DeploymentError->GetMessage() : "";
        pushLedger_->Failed(application, PushAction::Deploy, Error(text), std::nullopt);
      } else {
        pushLedger_->Succeeded(application, PushAction::Deploy);
      }
      return;
    case ApplicationStatus::ToDelete: pushLedger_->Succeeded(application, PushAction::Revoke); return;
    case ApplicationStatus::ToRemoveWithoutRevokation: pushLedger_->Succeeded(application, PushAction::Drop); return;
    default: return;
  }
}

void Manager::notePushFailure(const model::Application& application, PushAction action, const Error& err,
                              std::optional<Duration> retryIn) {
  if (pushLedger_ != nullptr) pushLedger_->Failed(application, action, err, retryIn);
}

}  // namespace plovet::manager
