#pragma once

#include "sched/policy_scheduling_client.h"

namespace plovet::manager {

// The manager reaches scheduling only through the policy scheduling client.
using PolicySchedulingClient = sched::PolicySchedulingClient;
using sched::PolicyTemp;

}  // namespace plovet::manager
