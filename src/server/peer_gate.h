#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "log/logger.h"
#include "log/record_throttle.h"
#include "net/peer_identity.h"
#include "net/request_admission.h"
#include "server/router.h"

namespace plovet::server {

// PermittedPeers says whose requests the guarded routes of the local API serve: processes of the
// listed users on this machine (root always), and peers on other hosts only when that was asked for
// explicitly. A peer that could not be identified is never permitted.
struct PermittedPeers {
  std::set<uid_t> users{0};
  bool allowRemote = false;

  // From user names or numeric ids; a name that names no user is refused. Root is always added.
  static Result<PermittedPeers> FromConfigured(const std::vector<std::string>& users, bool allowRemote);
  bool Permits(const net::PeerIdentity& peer) const;
};

// RefusalReporter logs the refused peers: one Warn record per refused user (or per kind of
// unidentified peer) and period at most, with the number of refusals since the last record. Safe
// from any number of threads.
class RefusalReporter {
 public:
  RefusalReporter(std::shared_ptr<const log::Logger> logger, std::shared_ptr<const Clock> clock,
                  Duration period = std::chrono::minutes(1));
  void Refused(const net::Request& request);

 private:
  std::shared_ptr<const log::Logger> logger_;
  log::RecordThrottle throttle_;
};

// The filter in front of the guarded routes: a request whose peer is not permitted answers 403 with
// {"error": ...}, is reported to `refusals` and goes no further (it is neither logged as an
// incoming request nor handled).
Middleware AdmitPermittedPeers(std::shared_ptr<const PermittedPeers> permitted,
                               std::shared_ptr<RefusalReporter> refusals);

// HeadGate applies the peer filter as soon as a request's head has arrived, before its body is read:
// a guarded route from a peer that `permitted` refuses is answered by `routes` at once (their
// filter, AdmitPermittedPeers with the same peers, answers 403 and reports it) and its connection
// closed; a route that takes no body (every GET and HEAD, the open routes, and a path or method that
// no route has) has its body read and dropped; only a guarded route from a permitted peer has its
// body kept for the handler.
class HeadGate final : public net::RequestAdmission {
 public:
  HeadGate(std::shared_ptr<const Router> routes, std::shared_ptr<const PermittedPeers> permitted);
  Verdict AtHead(const net::Request& head) const override;

 private:
  std::shared_ptr<const Router> routes_;
  std::shared_ptr<const PermittedPeers> permitted_;
};

}  // namespace plovet::server
