#pragma once

#include "base/clock.h"
#include "model/application.h"

namespace plovet::manager {

// The pull's rules for an application known both locally and to the policy manager, shared by the
// pull that applies them and the planner that foresees it, so that a plan never tells another story.

// Whether an application disabled at `updatedAt` is still within the revocation delay, so that it
// stays deployed until a later pull. No delay, or no time of the change, revokes it now.
inline bool WithinRevokeDelay(Duration delay, const Time& updatedAt, SystemTime now) {
  return delay != Duration::zero() && !updatedAt.IsZero() && now - updatedAt.ToSystem() <= delay;
}

// Whether a stored version is deployed again although the policy manager's is the same: only after
// its deployment failed.
inline bool RetriedAtSameVersion(model::ApplicationStatus stored) {
  return stored == model::ApplicationStatus::Error || stored == model::ApplicationStatus::CompletedWithError;
}

}  // namespace plovet::manager
