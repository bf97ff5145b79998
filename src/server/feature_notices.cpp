#include "server/feature_notices.h"

#include <utility>

namespace plovet::server {

FeatureNotices::FeatureNotices(std::shared_ptr<ManagerAPI> manager, size_t maxWaitingUpdates)
    : manager_(std::move(manager)), maxWaitingUpdates_(maxWaitingUpdates == 0 ? 1 : maxWaitingUpdates) {}

FeatureNotices::Outcome FeatureNotices::Invalidate(loop::StopSignal* cancel) {
  {
    std::lock_guard lock(mu_);
    if (invalidationWaiting_) return Outcome::kDelivered;
    invalidationWaiting_ = true;
  }
  const bool taken = manager_->InvalidateFeatures(cancel);
  std::lock_guard lock(mu_);
  invalidationWaiting_ = false;
  return taken ? Outcome::kDelivered : Outcome::kStopped;
}

FeatureNotices::Outcome FeatureNotices::Update(std::vector<std::string> availableFeatures,
                                               std::vector<std::string> erroneousFeatures, loop::StopSignal* cancel) {
  {
    std::lock_guard lock(mu_);
    if (updatesWaiting_ >= maxWaitingUpdates_) return Outcome::kBusy;
    ++updatesWaiting_;
  }
  const bool taken = manager_->UpdateFeatures(std::move(availableFeatures), std::move(erroneousFeatures), cancel);
  std::lock_guard lock(mu_);
  --updatesWaiting_;
  return taken ? Outcome::kDelivered : Outcome::kStopped;
}

}  // namespace plovet::server
