#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loop/stop_signal.h"
#include "server/api.h"

namespace plovet::server {

// FeatureNotices hands the update controller's notices to the manager's loop, which takes them
// only between two pieces of work (not during a pull or a push), so that the requests waiting for
// it cannot take every request thread:
// - invalidations are coalesced: while one waits for the loop, another asks for nothing new and
//   is answered at once as delivered (the waiting one makes the loop re-read the features after
//   both requests arrived);
// - feature lists carry data of their own and are bounded: at most `maxWaitingUpdates` wait at
//   once; a further one is refused as busy and its sender may send it again.
// Safe from any number of threads.
class FeatureNotices {
 public:
  enum class Outcome {
    kDelivered,  // the loop took it, or took one that stands for it
    kBusy,       // refused: too many wait already
    kStopped,    // the server stops or the loop ended before taking it
  };

  FeatureNotices(std::shared_ptr<ManagerAPI> manager, size_t maxWaitingUpdates);

  Outcome Invalidate(loop::StopSignal* cancel);
  Outcome Update(std::vector<std::string> availableFeatures, std::vector<std::string> erroneousFeatures,
                 loop::StopSignal* cancel);

 private:
  std::shared_ptr<ManagerAPI> manager_;
  const size_t maxWaitingUpdates_;
  std::mutex mu_;
  bool invalidationWaiting_ = false;
  size_t updatesWaiting_ = 0;
};

}  // namespace plovet::server
