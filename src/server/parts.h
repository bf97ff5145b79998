#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "loop/stop_signal.h"
#include "server/api.h"

namespace plovet::server {

// What the registration wait learns from the agent core.
struct RegistrationState {
  // A registration exists and names a management server.
  bool registered = false;
  // The server is the cloud.
  bool cloud = false;
};

// The agent core as the server needs it at start-up. Called from the thread of Run.
class AgentCore {
 public:
  virtual ~AgentCore() = default;
  virtual Result<RegistrationState> GetOrvaneRegistration() = 0;
  // Publishes where the unit `name` listens ("host:port").
  virtual Error UpdateUnitInfo(const std::string& name, const std::string& address) = 0;
};

// Revocation of the applications still stored while the agent is not registered. Called from the
// thread of Run before the manager's loop exists.
class LeftoverRevoker {
 public:
  virtual ~LeftoverRevoker() = default;
  virtual Result<bool> IsEmpty() = 0;
  virtual Error MarkAllApplicationsForRevoke() = 0;
  virtual Error DeployPolicyStateToUnits() = 0;
};

// The manager's event loop.
class SyncLoop {
 public:
  virtual ~SyncLoop() = default;
  // Runs until `ctx` stops.
  virtual void ProcessSyncLoop(loop::StopSignal& ctx) = 0;
};

// The protection scoring loop.
class Scoring : public MetricsTrigger {
 public:
  // True when scoring must stay off for this registration on this platform.
  virtual bool CheckGardix(bool cloud) = 0;
  virtual bool GardixEnabled() const = 0;
  virtual void SetGardixEnabled(bool enabled) = 0;
  // Runs until `ctx` stops.
  virtual void ScoringLoop(loop::StopSignal& ctx) = 0;
};

}  // namespace plovet::server
