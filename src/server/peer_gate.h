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
#include "net/peer_identity.h"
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
  struct Seen {
    SystemTime logged;
    uint64_t refusedSince = 0;
  };
  std::shared_ptr<const log::Logger> logger_;
  std::shared_ptr<const Clock> clock_;
  const Duration period_;
  std::mutex mu_;
  std::map<std::string, Seen> seen_;
};

// The filter in front of the guarded routes: a request whose peer is not permitted answers 403 with
// {"error": ...}, is reported to `refusals` and goes no further (it is neither logged as an
// incoming request nor handled).
Middleware AdmitPermittedPeers(std::shared_ptr<const PermittedPeers> permitted,
                               std::shared_ptr<RefusalReporter> refusals);

}  // namespace plovet::server
