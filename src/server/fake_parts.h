#pragma once

#include "net/peer_identity.h"

// Fakes of the server's parts for its tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "loop/select.h"
#include "server/parts.h"

namespace plovet::server::testing_parts {

// Counts events and lets the test wait (in real time, bounded) until a count is reached.
class Events {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  int Count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  // Earlier events count too, because the count never goes down: after two Adds, WaitFor(2)
  // returns true at once. If n is not reached within ten seconds the answer is false, so a test
  // fails instead of hanging.
  bool WaitFor(int n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int count_ = 0;
};

class FakeAgentCore final : public AgentCore {
 public:
  // Polls answer from `script` in order; when it runs out, the last answer repeats.
  Result<RegistrationState> GetOrvaneRegistration() override {
    // This default state is the answer as long as the script is empty.
    Result<RegistrationState> answer = RegistrationState{};
    {
      std::lock_guard lock(mu);
      if (!script.empty()) {
        answer = script.front();
        // The last entry is never popped: with an error followed by a registered state, the first
        // poll fails and all later ones see the registered state.
        if (script.size() > 1) script.pop_front();
      }
    }
    polls.Add();
    return answer;
  }
  Error UpdateUnitInfo(const std::string& name, const std::string& address) override {
    std::lock_guard lock(mu);
    published.push_back(name + " " + address);
    // Counted after the entry is stored, so a test woken by this event finds it in `published`.
    // The attempt is recorded even when publishError makes it fail.
    publishes.Add();
    return publishError;
  }

  std::mutex mu;
  std::deque<Result<RegistrationState>> script;
  std::vector<std::string> published;
  Error publishError;
  Events polls;
  Events publishes;
};

class FakeRevoker final : public LeftoverRevoker {
 public:
  Result<bool> IsEmpty() override {
    checks.Add();
    return empty;
  }
  Error MarkAllApplicationsForRevoke() override {
    marks.Add();
    return markError;
  }
  Error DeployPolicyStateToUnits() override {
    deploys.Add();
    return {};
  }
  bool empty = false;
  Error markError;
  Events checks, marks, deploys;
};

class FakeLoops final : public SyncLoop, public Scoring {
 public:
  void ProcessSyncLoop(loop::StopSignal& ctx) override {
    syncStarted.Add();
    // The stop signal is the only case, so Wait returns only once ctx is stopped.
    loop::Select wait;
    wait.On(ctx, [] {});
    wait.Wait();
  }
  // False only when `cloud` and scoringPlatform are both true.
  bool CheckGardix(bool cloud) override { return !cloud || !scoringPlatform; }
  bool GardixEnabled() const override { return enabled.load(); }
  void SetGardixEnabled(bool on) override { enabled = on; }
  void ScoringLoop(loop::StopSignal& ctx) override {
    scoringStarted.Add();
    loop::Select wait;
    wait.On(ctx, [] {});
    wait.Wait();
  }
  void TriggerMetricsCollection(bool, bool) override {}

  bool scoringPlatform = false;
  // Atomic because the switch may be set and read on different threads.
  std::atomic<bool> enabled{true};
  Events syncStarted, scoringStarted;
};

class NoManager : public ManagerAPI {
 public:
  void TriggerStateSync() override {}
  Error OnTime(const std::string&) override { return {}; }
  Error RunNow(const std::string&, const std::vector<std::string>&, const std::string&, const std::string&,
               const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool InvalidateFeatures(loop::StopSignal*) override { return true; }
  bool UpdateFeatures(std::vector<std::string>, std::vector<std::string>, loop::StopSignal*) override { return true; }
};

// A manager whose loop is busy: feature notices wait until the test opens the loop (or the
// caller's cancel stops); every notice that reaches it is counted.
class BusyLoopManager final : public NoManager {
 public:
  bool InvalidateFeatures(loop::StopSignal* cancel) override {
    invalidations.Add();
    return Wait(cancel);
  }
  bool UpdateFeatures(std::vector<std::string>, std::vector<std::string>, loop::StopSignal* cancel) override {
    updates.Add();
    return Wait(cancel);
  }
  // The loop takes every waiting notice and every later one at once.
  void Open() { open_.Stop(); }

  Events invalidations, updates;

 private:
  bool Wait(loop::StopSignal* cancel) {
    bool cancelled = false;
    loop::Select wait;
    wait.On(open_, [] {});
    if (cancel != nullptr) wait.On(*cancel, [&cancelled] { cancelled = true; });
    wait.Wait();
    return !cancelled || open_.Stopped();
  }
  loop::StopSignal open_;
};

// Says that every connection comes from one fixed peer, whoever runs the test.
class FixedPeerIdentifier final : public net::PeerIdentifier {
 public:
  explicit FixedPeerIdentifier(net::PeerIdentity peer) : peer_(std::move(peer)) {}
  net::PeerIdentity Identify(int) const override { return peer_; }

 private:
  net::PeerIdentity peer_;
};

}  // namespace plovet::server::testing_parts
