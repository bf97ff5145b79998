#pragma once

#include <string>

#include "base/error.h"
#include "model/application.h"
#include "model/policy.h"
#include "sched/policy_scheduling_client.h"

namespace plovet::manager {

using sched::PolicyTemp;

// ApplicationSchedules is what a push needs of the scheduling of applications: the kind of a
// policy type, and the creation and revocation of an application's schedules (with the tasks
// they started). Called from the manager's loop; implementations guard their own bookkeeping
// against a schedule that fires meanwhile.
class ApplicationSchedules {
 public:
  virtual ~ApplicationSchedules() = default;
  virtual PolicyTemp PolicyGetTemp(const std::string& policyType) = 0;
  // Validates the policy with its unit and creates and stores the application's schedules.
  virtual Error CreateSchedules(const model::Application& application, const model::Policy& policy) = 0;
  // Cancels the application's schedules and their tasks and forgets them; none is success.
  virtual Error RevokeSchedules(const model::Application& application) = 0;
};

}  // namespace plovet::manager
