#pragma once

#include <mutex>
#include <set>
#include <thread>

namespace plovet::loop {

// PauseBan names the threads that must not pause now: a thread that holds a lock the manager's
// loop may wait for (the schedules' lock of a fired schedule) would, by sleeping, stop the loop and
// the watchdog's keep-alives with it. A sleeper that consults the ban refuses such a thread's
// pauses, so a retried exchange ends at its first retryable answer instead. Safe from any thread.
class PauseBan {
 public:
  // Bans the calling thread's pauses for the lifetime of the returned object.
  class Scope {
   public:
    explicit Scope(PauseBan* ban) : ban_(ban) {
      if (ban_ != nullptr) ban_->enter();
    }
    ~Scope() {
      if (ban_ != nullptr) ban_->leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PauseBan* ban_;
  };

  bool Banned() const {
    std::lock_guard lock(mu_);
    return banned_.count(std::this_thread::get_id()) > 0;
  }

 private:
  void enter() {
    std::lock_guard lock(mu_);
    banned_.insert(std::this_thread::get_id());
  }
  void leave() {
    std::lock_guard lock(mu_);
    banned_.erase(banned_.find(std::this_thread::get_id()));
  }

  mutable std::mutex mu_;
  std::multiset<std::thread::id> banned_;
};

}  // namespace plovet::loop
