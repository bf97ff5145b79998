/*
 * Lets a test drive a run on demand through a real Manager and read back what it sent out. The
 * harness shares ownership of the fakes with the manager, so a test sets errors or the policy kind
 * on them before Run and inspects their recorded calls afterwards. The scheduling fake's settings
 * decide which way the run goes: deploying and running through the units, or starting and
 * cancelling tasks.
 */
#pragma once

// Fakes of what a run on demand reaches besides the pull, and a manager wired to them.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gateways/units/client.h"
#include "gateways/wkr/client.h"
#include "loop/fake_timers.h"
#include "manager/fake_loop_steps.h"
#include "manager/fake_storage.h"
#include "manager/manager.h"
#include "manager/manager_steps.h"
#include "manager/pull_fakes.h"
#include "manager/sched_client.h"
#include "testing/fakes.h"

namespace plovet::manager::runtest {

// Puts a comma before each text once there is output: "a" and "b" give "a,b", and an empty list
// gives an empty string. A leading empty text leaves no trace, so "" and "b" give just "b".
inline std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : ",") + t;
  return out;
}

// Units that record each call ("deploy <ctx> <state>", "run <ctxs> <tag> <state> <arg> <name>
// <login>", "validate <ctx>") and fail the deployments of the contexts a test names.
class RunUnits final : public gateways::units::UnitsClient {
 public:
  // The call is recorded before the error is looked up, so a failing deployment shows in the calls
  // too. A context without an entry succeeds.
  Error Deploy(const std::string& contextID, const model::Policy&, model::ApplicationStatus status) override {
    calls.push_back("deploy " + contextID + " " + model::String(status));
    auto it = deployErrors.find(contextID);
    return it != deployErrors.end() ? it->second : Error();
  }
  // Empty arguments keep their separating spaces: policy p1, contexts c1 and c2, tag t, state
  // running, no arg, name ann and login a give "run p1 [c1,c2] t running  ann a", with two spaces
  // after running.
  Error Run(const model::Policy& policy, const std::vector<std::string>& contextIDs, const std::string& tag,
            const std::string& state, const std::string& arg, const std::string& sessionName,
            const std::string& sessionLogin) override {
    calls.push_back("run " + policy.ID + " [" + Joined(contextIDs) + "] " + tag + " " + state + " " + arg + " " +
                    sessionName + " " + sessionLogin);
    return runError;
  }
  // Fails on purpose, so a run that came to depend on it would not pass unnoticed.
  Result<std::vector<std::string>> Schedules(const model::Application&, const model::Policy&,
                                             const std::string&) override {
    return Fail(Error("not used by a run"));
  }
  // One error serves all applications here, unlike deployments, which fail by context.
  Error Validate(const model::Application& application, const model::Policy&) override {
    calls.push_back("validate " + application.ContextID);
    return validateError;
  }

  // Keyed by context ID, not by application ID.
  std::map<std::string, Error> deployErrors;
  // A default Error converts to false and means success, so units accept everything until a test
  // sets one.
  Error runError;
  Error validateError;
  std::vector<std::string> calls;
};

// A scheduling client whose policy kind the test sets; task starts create the next ids of a
// counter ("t1", "t2", ...), `tasksPerStart` at a time, and cancellations of the listed ids fail.
class RunSched final : public PolicySchedulingClient {
 public:
  // The policy type is ignored: one setting answers for all policies of a test.
  sched::PolicyTemp PolicyGetTemp(const std::string&) override { return temp; }
  bool IsPolicyScheduledBuiltin(const model::Policy&) override { return !custom; }
  // When true, the run deploys and calls the units even if temp names a built-in kind.
  bool IsPolicyScheduledCustom(const model::Policy&) override { return custom; }
  std::shared_ptr<sched::SchedulerObject> GetSchedulerObject(const std::string&) override { return nullptr; }
  std::shared_ptr<sched::SchedulerObject> LocalScheduler() override { return nullptr; }
  Result<std::vector<model::Schedule>> PolicySchedule(const model::Application&, const model::Policy&) override {
    return Fail(Error("not used by a run"));
  }
  Error PolicyCancelSchedule(const std::string&, const std::string&) override { return Error("not used by a run"); }
  Error PolicyCompleteSchedule(const std::string&) override { return {}; }
  Result<std::vector<std::string>> PolicySetTaskSchedule(const model::Application&, const model::Policy&,
                                                         const std::string&) override {
    return Fail(Error("not used by a run"));
  }
  // Recorded before startError is checked, so a refused start is visible but uses up no ids. With
  // tasksPerStart at 2, the first start returns t1 and t2 and the next t3 and t4. The last word of
  // the record is the resource title that the run passes on.
  Result<std::vector<std::string>> PolicySetTaskUser(const model::Application& application, const model::Policy&,
                                                     const std::string& tag, const std::string& sessionName,
                                                     const std::string& sessionLogin,
                                                     const std::string& contextName) override {
    calls.push_back("start " + application.ContextID + " " + tag + " " + sessionName + " " + sessionLogin + " " +
                    contextName);
    if (startError) return Fail(startError);
    std::vector<std::string> ids;
    for (int i = 0; i < tasksPerStart; ++i) ids.push_back("t" + std::to_string(++created));
    return ids;
  }
  // A failing cancellation is recorded as well. The manager then returns before deleting that
  // task, so it and those after it stay in storage.
  Error PolicyCancelTask(const std::string& taskID) override {
    calls.push_back("cancel " + taskID);
    return failingCancels.contains(taskID) ? Error("task manager answered 500") : Error();
  }
  // No task is ever completed, so the pull of a run forgets none.
  Result<std::vector<std::string>> PolicyGetCompletedTasks(const std::vector<std::string>&) override {
    return std::vector<std::string>{};
  }

  // By default a run takes the deploying path. To reach the starting and stopping of tasks, set
  // another kind here and leave custom false.
  sched::PolicyTemp temp = sched::PolicyTemp::Continuous;
  bool custom = false;
  int tasksPerStart = 1;
  // Counts on across starts, so task ids do not repeat within one fake.
  int created = 0;
  Error startError;
  std::set<std::string> failingCancels;
  std::vector<std::string> calls;
};

class FakeWkr final : public gateways::wkr::ResourceClient {
 public:
  // Keeps the force flag of each request, failed ones included, so a test can check both how often
  // and how the resource was asked for.
  Result<gateways::wkr::Resource> GetWKRResource(bool force) override {
    asked.push_back(force);
    if (error) return Fail(error);
    return gateways::wkr::Resource{"wkr-1", "machine-7"};
  }
  Error error;
  std::vector<bool> asked;
};

// A manager whose runs act on the fakes above, POLM's fake and the given storage.
struct RunHarness {
  // Pass a storage to make it fail or to fill it beforehand; otherwise a new FakeStorage is used.
  // The other fakes are initialised where they are declared, so they exist before this body copies
  // their pointers.
  explicit RunHarness(std::shared_ptr<storage::Storage> st = std::make_shared<pushtest::FakeStorage>())
      : storage(std::move(st)) {
    ManagerDeps deps;
    deps.steps = nullptr;  // the manager's own steps
    deps.orvaneClient = std::make_shared<testing::FakeRegistration>();
    deps.logger = std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
    deps.timers = std::make_shared<loop::FakeTimers>();
    deps.storage = storage;
    deps.polmClient = polm;
    deps.unitsClient = units;
    deps.schedClient = sched;
    deps.wkrClient = wkr;
    // A fake clock at the pull tests' fixed moment keeps the results independent of the real time.
    deps.clock = std::make_shared<plovet::testing::FakeClock>(pull_testing::TestNow());
    ManagerSettings settings;
    settings.pullInterval = settings.pushInterval = settings.reportInterval = std::chrono::minutes(10);
    settings.policyMapping = {{"policy.*", {config::ComponentUri{"/api/unit", false}}}};
    manager = std::make_unique<Manager>(std::move(deps), std::move(settings));
  }

  Error Run(runNowParams params) { return ManagerSteps(*manager).Run(params); }
  // Tells a pending report by its side effect: ReportNow logs a skip when one is already
  // scheduled, and the count of such records grows. The probe is itself a request, so it can leave
  // a report scheduled; ask once, after the run.
  bool ReportRequested() {
    const std::string skipped = "ReportNow skipped because it's scheduled already";
    const std::size_t before = testing::RecordsWith(*sink, skipped).size();
    manager->ReportNow();
    return testing::RecordsWith(*sink, skipped).size() > before;
  }

  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<pull_testing::FakePolm> polm = std::make_shared<pull_testing::FakePolm>();
  std::shared_ptr<RunUnits> units = std::make_shared<RunUnits>();
  std::shared_ptr<RunSched> sched = std::make_shared<RunSched>();
  std::shared_ptr<FakeWkr> wkr = std::make_shared<FakeWkr>();
  // Declared last, so it is destroyed first, while the harness still holds the fakes and the sink.
  std::unique_ptr<Manager> manager;
};

}  // namespace plovet::manager::runtest
