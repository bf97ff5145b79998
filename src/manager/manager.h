#pragma once

#include <cstddef>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "base/error.h"
#include "config/config.h"
#include "deps/dependency_sync.h"
#include "gateways/polm/client.h"
#include "gateways/units/client.h"
#include "gateways/wkr/client.h"
#include "log/logger.h"
#include "loop/queue.h"
#include "loop/select.h"
#include "loop/stop_signal.h"
#include "loop/ticker.h"
#include "loop/timer_set.h"
#include "loop/timers.h"
#include "loop/keep_alive.h"
#include "loop/pause_ban.h"
#include "loop/service_notifier.h"
#include "loop/watchdog_feed.h"
#include "gateways/updatectrl/client.h"
#include "history/history_sink.h"
#include "manager/difference.h"
#include "manager/history_recorder.h"
#include "manager/loop_steps.h"
#include "manager/params.h"
#include "manager/step_cache.h"
#include "manager/pull_hold.h"
#include "manager/push_ledger.h"
#include "manager/push_support.h"
#include "manager/sched_client.h"
#include "manager/step_recorder.h"
#include "model/application.h"
#include "model/policy.h"
#include "storage/counted_writes.h"
#include "storage/storage.h"

namespace plovet::manager {

using gateways::updatectrl::FeatureChange;
using gateways::updatectrl::OperationStatus;

// The refresh of a stored policy found it disabled in POLM and not stored ("policy is disabled").
const Error& ErrPolicyIsDisabled();

// The collaborators of the manager, injected so that each can be replaced.
struct ManagerDeps {
  // The work of the loop's steps.
  std::shared_ptr<LoopSteps> steps;
  std::shared_ptr<RegistrationChecker> orvaneClient;
  std::shared_ptr<const log::Logger> logger;
  // Time of the timers and of delayed requests.
  std::shared_ptr<loop::Timers> timers;
  // Choice among ready sources; random when empty.
  loop::Select::Chooser chooser;
  // What the push and the report act on.
  std::shared_ptr<storage::Storage> storage = nullptr;
  std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient = nullptr;
  std::shared_ptr<gateways::units::UnitsClient> unitsClient = nullptr;
  // Without them a push neither asks for features nor releases dependencies.
  std::shared_ptr<FeatureOperations> featureOps = nullptr;
  std::shared_ptr<DependencyReleaser> dependencyReleaser = nullptr;
  // Wall time; the system clock when null.
  std::shared_ptr<Clock> clock = nullptr;
  // Scheduling (without it every policy type is continuous), and what the pull asks besides: the
  // completed tasks of scheduled policies, the update
  // controller (the manager's own feature management serves the push when no feature operations
  // are given) and the dependency cachers by namespace (they serve the push's releases likewise).
  std::shared_ptr<PolicySchedulingClient> schedClient = nullptr;
  std::shared_ptr<gateways::updatectrl::UpdateController> updateClient = nullptr;
  deps::DependencyCachers dependencyCachers = {};
  // The machine's resource, whose title names the context of the tasks that runs start.
  std::shared_ptr<gateways::wkr::ResourceClient> wkrClient = nullptr;
  // The supervisor's watchdog, fed by the loop's progress; none when null.
  std::shared_ptr<loop::ServiceNotifier> notifier = nullptr;
  // Hears of every step and of what each push did; nothing is recorded when null.
  std::shared_ptr<StepRecorder> recorder = nullptr;
  // The keep-alive that the loop claims and feeds; when null, one of the manager's own on `notifier`.
  // Shared with the transport's observer, so that the loop's exchanges count as its progress.
  std::shared_ptr<loop::KeepAlive> keepAlive = nullptr;
  // The draw of the first pull's splay (a SystemRandom when null), and the policy manager's request
  // to wait (Retry-After) that holds pulls back; pulls are never held back when null.
  std::shared_ptr<Random> random = nullptr;
  std::shared_ptr<PullHoldSource> pullHold = nullptr;
  // Hears what the push did with each application, for the operator; nothing is kept when null.
  std::shared_ptr<PushLedger> pushLedger = nullptr;
  // The ban on pauses that a fired schedule's thread is under while it holds the schedules' lock,
  // which the loop's pushes wait for; none when null.
  std::shared_ptr<loop::PauseBan> pauseBan = nullptr;
  // The local history, told what the steps did to each application and which steps failed; none
  // is kept when null.
  std::shared_ptr<history::HistorySink> history = nullptr;
};

// The settings of the manager, from the configuration.
struct ManagerSettings {
  std::vector<Duration> syncBackoffIntervals;
  std::vector<Duration> deployBackoffIntervals;
  Duration pullInterval{0};
  Duration pushInterval{0};
  Duration reportInterval{0};
  Duration delayToRevoke{0};
  std::vector<std::string> reportPolicies;
  std::vector<std::string> singleTryPolicies;
  config::PolicyMapping policyMapping;
  // The first pull waits a random time in [0, pullSplay) after the loop starts, and the deploy and
  // report timers tick first at a random time within their first period; 0 pulls at once and
  // starts every timer with a full period.
  Duration pullSplay{0};
};

// Manager keeps the local state in line with POLM through one event loop that does all periodic
// and requested synchronisation work one piece at a time. Other threads never do that work: they
// put requests into the manager's queues (TriggerStateSync, ReportNow, ReportAppNow, RunNow and
// the feature notices), which any thread may call; the loop runs on one thread (Start, or a
// caller of ProcessSyncLoop).
class Manager {
 public:
  Manager(ManagerDeps deps, ManagerSettings settings);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Runs the loop until `ctx` stops. At most one loop runs per manager, once.
  void ProcessSyncLoop(loop::StopSignal& ctx);
  // ProcessSyncLoop on a thread of the manager's own; Stop ends it and waits for it.
  void Start();
  void Stop();

  // The pieces of ProcessSyncLoop, for a caller that drives the loop itself (StartLoop, then
  // LoopStep until it answers Stopped, then EndLoop), all on one thread.
  enum class StepOutcome { Idle, Ran, Stopped };
  void StartLoop(loop::StopSignal& ctx);
  // Takes one ready source and runs its work; with `wait` false answers Idle when none is ready.
  StepOutcome LoopStep(bool wait = true);
  void EndLoop();

  // Requests that never wait: one request of each kind can wait in its queue, further ones are
  // dropped with a log record until the loop takes it.
  void TriggerStateSync();
  void ReportNow();
  void ReportAppNow(const std::string& applicationID);
  // Queues a run and waits for its result; returns no error without running when a run already
  // waits, or for the all-zero policy id.
  Error RunNow(const std::string& policyID, const std::vector<std::string>& contextIDs, const std::string& tag,
               const std::string& state, const std::string& arg, const std::string& sessionName,
               const std::string& sessionLogin);
  // Feature notices: wait until the loop takes them. False when `cancel` stopped or the loop
  // ended first.
  bool InvalidateFeatures(loop::StopSignal* cancel = nullptr);
  bool UpdateFeatures(updateFeaturesParams params, loop::StopSignal* cancel = nullptr);

  // Requests a pull after the revocation delay; the request waits for room in the pull queue,
  // so it is never dropped.
  void RetrySyncAppAfterDelay();

  // One pull: brings the stored applications and policies in line with what POLM assigns to this
  // machine and asks for the features that new policies need. Loop thread only.
  Error SyncPolicyStateWithPOLM();

  // One push: deploys, schedules, revokes or drops every application that waits for it, records
  // the outcomes and asks for a report when any was recorded. Fails only when the applications
  // cannot be read. Loop thread only.
  Error DeployPolicyStateToUnits();
  // Reports the deployed, then the failed applications and settles their statuses; stops at the
  // first application that cannot be reported. Loop thread only.
  Error Report();
  Error ReportApp(const std::string& applicationID);
  // Moves every stored application towards revocation; the next push revokes or drops them. Used
  // by the loop and, before the loop runs, by the server's start-up.
  Error MarkAllApplicationsForRevoke();
  // One push as the loop runs it, through its steps, so that it is recorded like the loop's own
  // (the steps' records, and the application counts and metrics file that follow each step). For
  // the server's start-up revocation, only while the loop does not run.
  Error DeployPolicyStateToUnitsAsStep();

  // Runs a fired schedule: starts its application's tasks in the task manager, records them with
  // the schedule's next run time and asks for a report of the application. Runs on the caller's
  // thread beside the loop; firings and revocations of schedules run one at a time.
  Error OnTime(const std::string& scheduleID);

  // Writes to the storage that failed since the start (a full disk, a read-only or damaged
  // database), for the metrics. Any thread.
  uint64_t FailedStorageWrites() const { return writes_->FailedWrites(); }

 private:
  friend class ManagerSteps;
  friend class ManagerFeatureOperations;
  friend struct PullProbe;  // tests of the pull's pieces
  friend struct PushProbe;  // tests of the backoff and the push's pieces
  friend struct SchedulesProbe;  // tests of the schedules and tasks of applications

  // The pull's pieces (state_sync.cpp, add_apps.cpp, update_apps.cpp).
  Result<Difference> getDifferenceOnePolicy(const std::string& policyID, const std::vector<std::string>& contextIDs);
  // The lists to remove and update are consumed; the list to add is left as it was.
  Error applyDifference(const std::vector<model::Application>& toAdd, std::vector<model::Application> toRemove,
                        std::vector<model::Application> toUpdate);
  Error removeApps(std::vector<model::Application> applications);
  // The policy as POLM has it now, with the outcome of refreshing the stored copy.
  std::pair<model::Policy, Error> fetchOrUpdatePolicy(const std::string& policyID);
  Error addApps(const std::vector<model::Application>& applications);
  Error updateApps(std::vector<model::Application> applications);
  Result<std::vector<std::string>> featuresOfAddedApplications(const std::vector<model::Application>& toAdd);
  bool ValidDelayToRevoke(const Time& t) const;
  // The stored policy: the running step's cached record (without its document during a pull),
  // else read from storage into `holder`. The record holds until the step writes that policy.
  Result<const model::Policy*> storedPolicy(const std::string& policyID, std::optional<model::Policy>& holder);

  // Dependencies of policies (dependencies.cpp).
  Error ensureDependenciesCreation(const model::Policy& policy);
  Error ensureDependenciesDeletion(const model::Policy& policy);

  // Tasks of scheduled policies that have completed (completed_tasks.cpp).
  Error cleanupCompletedTasks();
  // Whether any task is recorded for the application (app_tasks.cpp).
  Result<bool> tasksForAppExist(const model::Application& application);

  // The feature state (features.cpp, feature_set.cpp).
  Error deduceInstalledFeaturesFromPolicies();
  Result<std::vector<std::string>> deduceUsedFeatures();
  std::vector<std::string> featuresToInstall(const std::vector<std::string>& required);
  FeatureChange requestInstallFeatures(const std::vector<std::string>& features);
  void installFeatures(const std::vector<std::string>& features, const std::vector<std::string>& applicationIDs);
  bool isManagedFeature(const std::string& feature);
  Error featureSetUpdated(const std::vector<std::string>& available, const std::vector<std::string>& erroneous);
  Error releaseParked(model::ApplicationStatus from, model::ApplicationStatus to,
                      const std::vector<std::string>& available, const std::vector<std::string>& erroneous);
  struct UnusedFeatures {
    std::vector<std::string> unused;
    std::vector<std::string> current;
  };
  Result<UnusedFeatures> calculateUnusedFeatures();
  void requestRemoveUnusedFeatures();
  void seedManagedAvailableFeatures(const std::vector<std::string>& reported);
  void moveApplicationsFromInstallingState();
  void invalidateInstalledFeatures();
  // The answer of feature requests when the manager was built without an update controller.
  static FeatureChange noUpdateController();

  // The push (push.cpp).
  struct pushOutcome;
  void pushApplication(model::Application application, bool featuresTrusted, pushOutcome& outcome);
  void handleDeployErr(const Error& err, model::Application& application, const std::string& prefix,
                       const model::Policy& policy);
  void updateStorageUponAppStatus(model::Application& application, const model::Policy& policy);
  // Drops the policy row and releases its dependencies once no application refers to it.
  void removePolicyIfUnused(const model::Policy& policy);
  // Start-up: removes the policies whose last application went while a push was cut short.
  void removeOrphanPolicies();
  bool componentAbsentForPolicy(const model::Policy& policy, const FeatureLists& features) const;
  Error deployPolicyApplicationAndUpdateState(model::Application& application, const model::Policy& policy);
  Error createSchedules(const model::Application& application, const model::Policy& policy);
  Error revokeSchedules(const model::Application& application);
  PolicyTemp policyGetTemp(const std::string& policyType);

  // Runs on demand (run_now.cpp).
  Error run(const std::string& policyID, const std::vector<std::string>& contextIDs, const std::string& tag,
            const std::string& state, const std::string& arg, const std::string& sessionName,
            const std::string& sessionLogin);
  Error runScheduledBuiltinAppNow(model::Application& application, const runNowParams& request,
                                  const model::Policy& policy);
  Error stopScheduledBuiltinApp(const model::Application& application);

  Error onTime(const std::string& scheduleID);
  // Counts a failed deployment by its kind.
  void recordDeployFailure(const Error& err);
  // Tells the push ledger, if any, what became of an application (push_outcomes.cpp): recorded with
  // the status it had before, or failed with the backoff's wait (none when the push gave up).
  void noteRecorded(const model::Application& application, model::ApplicationStatus before);
  void notePushFailure(const model::Application& application, PushAction action, const Error& err,
                       std::optional<Duration> retryIn);

  // The report (report.cpp).
  Error reportApp(model::Application application);

  // Per-application backoff of deployments and revocations (deploy_backoff.cpp); in memory only.
  bool deployBackoffActive(const std::string& id);
  int registerDeployFailure(const std::string& id, const std::string& policyType);
  int registerRevokeFailure(const std::string& id, const std::string& policyType);
  void resetDeployBackoff(const std::string& id);
  void pruneDeployBackoff(const std::vector<model::Application>& applications);
  // How long the next attempt of `id` must still wait; zero when it need not.
  Duration deployBackoffRemaining(const std::string& id);
  int registerFailure(std::map<std::string, int>& failures, const std::string& id, const std::string& policyType,
                      const char* message);

  // An event of the local history about `application` (history_recorder.h); nothing without one.
  void historyEvent(const char* kind, const model::Application& application, const Error& cause = {}) {
    if (history_ != nullptr) history_->Application(kind, application, cause);
  }
  // The history of a deployment that failed: refused by the unit, or failed otherwise.
  void historyDeployFailure(const model::Application& application, const Error& err);

  // Progress of the work in hand (an application handled, a step ended): feeds the watchdog when it
  // comes from the thread that holds the keep-alive.
  void progress() { keepAlive_->Progress(); }

  Error handleSyncPull();
  Error handleReport();
  void handleRun(runHandlerParams request);
  void handleFeaturesUpdated(const updateFeaturesParams& params);
  Error manageNetworkUnavailable();
  // The loop's first pull: at once, or after the splay (which also spreads the other timers' phases).
  void requestFirstPull();
  // True when the policy manager asked to wait and the wait is not over: the pull is then requested
  // again for the end of the wait.
  bool pullHeldBack();
  void handleSyncErrors(const Error& err);
  void markAllForRevoke();

  std::shared_ptr<LoopSteps> steps_;
  std::shared_ptr<RegistrationChecker> orvaneClient;
  std::shared_ptr<const log::Logger> logger;
  std::shared_ptr<loop::Timers> timers_;
  std::shared_ptr<storage::Storage> storage;
  // The same storage, counting the writes that fail (`storage` is this one).
  std::shared_ptr<storage::CountedWrites> writes_;
  std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient;
  std::shared_ptr<PolicySchedulingClient> schedClient;
  std::shared_ptr<gateways::updatectrl::UpdateController> updateClient;
  deps::DependencyCachers dependencyCachers;
  // Runs the cachers for all dependencies of one policy.
  std::unique_ptr<deps::DependencySync> dependencySync_;
  std::shared_ptr<gateways::units::UnitsClient> unitsClient;
  std::shared_ptr<gateways::wkr::ResourceClient> wkrClient;
  std::shared_ptr<FeatureOperations> featureOps_;
  std::shared_ptr<DependencyReleaser> dependencyReleaser_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<StepRecorder> recorder_;
  std::shared_ptr<PushLedger> pushLedger_;
  // Null when no history is kept.
  std::shared_ptr<HistoryRecorder> history_;

  std::size_t syncTryCount = 0;
  std::vector<Duration> syncBackoffIntervals;
  std::vector<Duration> deployBackoffIntervals;
  Duration pullInterval;
  Duration pushInterval;
  Duration reportInterval;
  Duration delayToRevoke;
  Duration pullSplay_;
  std::shared_ptr<Random> random_;
  std::shared_ptr<PullHoldSource> pullHold_;
  std::shared_ptr<loop::PauseBan> pauseBan_;

  loop::Queue<bool> syncChan{1};
  loop::Queue<std::monostate> reportChan{1};
  loop::Queue<std::string> reportAppChan{1};
  loop::Queue<runHandlerParams> runNowChan{1};
  loop::Queue<std::monostate> invalidateFeaturesChan{0};
  loop::Queue<updateFeaturesParams> featuresUpdatedChan{0};

  std::unique_ptr<loop::Ticker> syncStateTicker;
  std::unique_ptr<loop::Ticker> deployStateTicker;
  std::unique_ptr<loop::Ticker> reportStatusTicker;
  std::shared_ptr<loop::KeepAlive> keepAlive_;
  std::unique_ptr<loop::WatchdogFeed> watchdog_;

  std::set<std::string> reportPolicies;
  std::set<std::string> singleTryPolicies;
  config::PolicyMapping policyMapping;

  // What the running pull has read of the local state; null outside a pull. Loop thread only.
  StepCache* stepCache_ = nullptr;
  // The new applications of the running pull that could and could not be stored; null outside a
  // pull. Loop thread only.
  struct AddTally {
    int64_t stored = 0;
    int64_t failed = 0;
    Error last;
  };
  AddTally* addTally_ = nullptr;
  // What the last pull could not do although it went on (ManagerSteps::TakeShortfall). Loop thread only.
  Error shortfall_;

  // The feature state; touched only by the loop's thread.
  std::vector<std::string> installedFeatures;
  std::vector<std::string> availableFeatures;
  bool invalidateFeaturesPending = false;
  std::vector<std::string> featuresToRemove;

  // Serialises the revocation of schedules against firings, so that a schedule is never revoked
  // while a firing of it reads or writes schedules and tasks.
  std::mutex schedulesTableMux;
  // The thread of the fired schedule that holds schedulesTableMux, while one does.
  std::atomic<std::thread::id> firingThread_{};
  // Takes schedulesTableMux for the loop: while a firing holds it, the firing's progress keeps the
  // loop's watchdog fed (the firing's exchanges are bounded like the loop's own).
  std::unique_lock<std::mutex> lockSchedulesBehindFirings();

  // Guards the three backoff maps; keys are application ids.
  std::mutex deployBackoffMux;
  std::map<std::string, int> deployFailures;
  std::map<std::string, loop::MonoTime> deployNextAttempt;
  std::map<std::string, int> revokeFailures;

  // The loop's wait, built when the loop starts; written only by the loop's thread.
  loop::Select::Chooser chooser_;
  std::unique_ptr<loop::Select> select_;
  bool stepStop_ = false;
  Error stepError_;
  // Set when the loop has ended, so that requesters who wait for it give up.
  loop::StopSignal loopEnded_;

  loop::StopSignal stop_;
  std::thread thread_;
  // Delayed requests; closed first on destruction, since they use the queues and the logger.
  loop::TimerSet delayed_;
};

}  // namespace plovet::manager
