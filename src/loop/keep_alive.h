#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "loop/service_notifier.h"
#include "loop/timers.h"

namespace plovet::loop {

// KeepAlive decides when the supervisor's watchdog hears that the service still works. The watchdog
// is meant to restart a service whose synchronisation is stuck, never one that is merely slow, so
// keep-alives follow the progress of that work rather than the end of each step:
//
// - Only one thread's progress counts: the thread that does the synchronisation (the registration
//   wait of the start-up, then the manager's loop), which claims the keep-alive. Progress that any
//   other thread reports (a local API handler whose exchange goes through the same transport, the
//   timers' thread) is ignored, so that busy handlers cannot hide a loop that hangs. The one
//   exception: while that thread waits for a fired schedule that holds a lock it needs, the
//   firing's progress stands in for its own (StandIn), so the wait is no longer a gap than the
//   firing's longest piece of work.
// - Progress is every finished exchange and retry pause of the retrying transport, every run of the
//   schedule tool, every application a pull, push or report has handled, every step's end and the
//   idle loop's tick. The longest gap between two keep-alives is therefore the longest single piece of
//   work between two of them (an exchange up to its time limit, one retry pause, one run of the
//   schedule tool); a piece of work that never ends stops the keep-alives.
// - Keep-alives are spaced: at most one per Spacing() (a fifth of the watchdog period), however much
//   progress comes, so that a step over thousands of applications sends a handful of datagrams.
//   Progress that comes sooner is not lost: its keep-alive is sent by the timers once the spacing
//   has passed. The longest gap is thus the longer of the longest piece of work and the spacing.
//
// Without a notifier, or when no watchdog watches the process, it sends nothing. Safe from any thread.
class KeepAlive {
 public:
  static constexpr int kSpacingFraction = 5;

  KeepAlive(std::shared_ptr<Timers> timers, std::shared_ptr<ServiceNotifier> notifier);
  ~KeepAlive();
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // From now on the calling thread's progress counts, and no other's. Counts as progress.
  void Claim();
  // When the calling thread holds the claim, no thread's progress counts any more, and a keep-alive
  // still waiting for the spacing is dropped.
  void Release();
  // Progress of the calling thread, when it holds the claim (or stands in for the thread that
  // does): a keep-alive now when the last one is at least Spacing() old, else one as soon as it is.
  void Progress();
  // Whether the calling thread's progress counts now.
  bool Counts() const;

  // While the claiming thread waits for work that other threads do first (fired schedules that
  // hold in turn a lock it needs), the progress of the thread that `holder` names at the time counts
  // as the claimant's: the wait is as long as that work, whose every piece reports its progress.
  // Made by the claiming thread; does nothing when another thread makes it. `holder` outlives it.
  class StandIn {
   public:
    StandIn(KeepAlive& keepAlive, const std::atomic<std::thread::id>& holder);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

   private:
    KeepAlive& keepAlive_;
    bool set_ = false;
  };

  // How often a keep-alive must come (half the watchdog's time limit); zero without a watchdog.
  Duration Period() const { return period_; }
  Duration Spacing() const { return period_ / kSpacingFraction; }

 private:
  // Shared with the timer of a deferred keep-alive.
  struct State {
    std::mutex mu;
    std::optional<std::thread::id> owner;
    const std::atomic<std::thread::id>* standIn = nullptr;  // names the owner's stand-in while it waits
    std::optional<MonoTime> lastSent;
    std::optional<TimerId> deferred;
    uint64_t generation = 0;  // of the deferred keep-alive last scheduled
  };
  void dropDeferredLocked();
  bool standsInLocked(std::thread::id thread) const;

  std::shared_ptr<Timers> timers_;
  std::shared_ptr<ServiceNotifier> notifier_;
  const Duration period_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace plovet::loop
