#pragma once

// A manager wired to the pull's fakes, and builders of POLM documents, for tests.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "history/fake_history_sink.h"
#include "loop/fake_timers.h"
#include "manager/fake_loop_steps.h"
#include "manager/manager.h"
#include "manager/pull_fakes.h"
#include "testing/fakes.h"

namespace plovet::manager {

// Reaches the manager's private operations for tests.
struct PullProbe {
  explicit PullProbe(Manager& m) : m(m) {}
  // A reference only, so the manager must outlive the probe.
  Manager& m;
  Error addApps(const std::vector<model::Application>& a) { return m.addApps(a); }
  // Takes the list by value and moves it on, so a caller's own list stays as it was unless it is
  // moved in.
  Error updateApps(std::vector<model::Application> a) { return m.updateApps(std::move(a)); }
  Error removeApps(std::vector<model::Application> a) { return m.removeApps(std::move(a)); }
  Result<Difference> getDifferenceOnePolicy(const std::string& p, const std::vector<std::string>& c) {
    return m.getDifferenceOnePolicy(p, c);
  }
  std::pair<model::Policy, Error> fetchOrUpdatePolicy(const std::string& p) { return m.fetchOrUpdatePolicy(p); }
  Error ensureDependenciesCreation(const model::Policy& p) { return m.ensureDependenciesCreation(p); }
  Error ensureDependenciesDeletion(const model::Policy& p) { return m.ensureDependenciesDeletion(p); }
  Error deduceInstalledFeaturesFromPolicies() { return m.deduceInstalledFeaturesFromPolicies(); }
  Result<std::vector<std::string>> deduceUsedFeatures() { return m.deduceUsedFeatures(); }
  std::vector<std::string> featuresToInstall(const std::vector<std::string>& r) { return m.featuresToInstall(r); }
  void installFeatures(const std::vector<std::string>& f, const std::vector<std::string>& ids) {
    m.installFeatures(f, ids);
  }
  Error featureSetUpdated(const std::vector<std::string>& a, const std::vector<std::string>& e) {
    return m.featureSetUpdated(a, e);
  }
  void requestRemoveUnusedFeatures() { m.requestRemoveUnusedFeatures(); }
  void moveApplicationsFromInstallingState() { m.moveApplicationsFromInstallingState(); }
  void invalidateInstalledFeatures() { m.invalidateInstalledFeatures(); }
  bool isManagedFeature(const std::string& f) { return m.isManagedFeature(f); }
  // This and the next two return the manager's live lists, not copies: a test can fill them before
  // a call, and a later call may change what the reference shows.
  std::vector<std::string>& installedFeatures() { return m.installedFeatures; }
  std::vector<std::string>& availableFeatures() { return m.availableFeatures; }
  std::vector<std::string>& featuresToRemove() { return m.featuresToRemove; }
  bool invalidateFeaturesPending() const { return m.invalidateFeaturesPending; }
};

namespace pull_testing {

using testing::FakeRegistration;
using testing::ManagerHarness;
using testing::RecordsWith;

// 2030-06-01T12:00:00Z, the wall time of the pull tests.
inline SystemTime TestNow() { return Time::Unix(1906545600, 0).ToSystem(); }

// Describes an application document for App. With the defaults, {"N1", "c12", "P6"} means an
// enabled policy.backup application with sequence 1. Arguments are positional, so setting seq
// means writing out type and enabled too.
struct AppDoc {
  AppDoc(std::string id, std::string context, std::string policy, std::string type = "policy.backup",
         bool enabled = true, int64_t seq = 1, std::string updatedAt = "")
      : id(std::move(id)), context(std::move(context)), policy(std::move(policy)), type(std::move(type)),
        enabled(enabled), seq(seq), updatedAt(std::move(updatedAt)) {}
  std::string id, context, policy, type;
  bool enabled;
  int64_t seq;
  std::string updatedAt;  // left out when empty
};

// Status and EverDeployed are set on the parsed object because they are local state, not fields of
// the JSON built here. The defaults give a new application that was never deployed.
inline model::Application App(const AppDoc& d, model::ApplicationStatus status = model::ApplicationStatus::ToAdd,
                               bool everDeployed = false) {
  nlohmann::json j = {{"id", d.id},
                      {"context", {{"id", d.context}, {"type", "machine"}}},
                      {"policy", {{"id", d.policy}, {"type", d.type}}},
                      {"enabled", d.enabled},
                      {"sequenceId", d.seq}};
  // An empty string would still be a present field, so the key is added only when there is a
  // value.
  if (!d.updatedAt.empty()) j["updatedAt"] = d.updatedAt;
  model::Application app = model::NewApplicationFromJSON(j.dump()).value();
  app.Status = status;
  app.EverDeployed = everDeployed;
  return app;
}

// Describes a policy document for Pol. seq comes last, so a second version of a policy has to
// spell out the five arguments before it.
struct PolicyDoc {
  PolicyDoc(std::string id, std::string type = "policy.backup", bool enabled = true, std::string features = "",
            std::vector<std::pair<std::string, std::string>> deps = {}, int64_t seq = 1)
      : id(std::move(id)), type(std::move(type)), enabled(enabled), features(std::move(features)),
        deps(std::move(deps)), seq(seq) {}
  std::string id, type;
  bool enabled;
  std::string features;
  std::vector<std::pair<std::string, std::string>> deps;  // namespace, path
  int64_t seq;
};

// Features go in as one string, in which x|y names two. Empty features or dependencies leave their
// key out of the document altogether, rather than sending an empty value.
inline model::Policy Pol(const PolicyDoc& d) {
  nlohmann::json j = {{"id", d.id}, {"type", d.type}, {"enabled", d.enabled}, {"sequenceId", d.seq}};
  if (!d.features.empty()) j["lsFeatures"] = d.features;
  if (!d.deps.empty()) {
    j["externalDependencies"] = nlohmann::json::array();
    for (const auto& [ns, path] : d.deps) {
      // The tenant and time are fixed. The time lies five months before TestNow, so it is in the
      // past for the fake clock.
      j["externalDependencies"].push_back(
          {{"namespace", ns}, {"path", path}, {"tenantId", "t1"}, {"timestamp", "2030-01-01T00:00:00Z"}});
    }
  }
  return model::NewPolicyFromJSON(j.dump()).value();
}

// A manager that runs its own pull on the fakes, on fake time.
struct PullHarness {
  // The single component of policy.features.only has an empty Uri, which the push reads as a type
  // served by features alone. The one of policy.backup has a path, so that type counts as having a
  // component.
  static ManagerSettings Settings() {
    ManagerSettings s = ManagerHarness::DefaultSettings();
    s.delayToRevoke = std::chrono::hours(1);
    s.policyMapping = {{"policy.features.only", {config::ComponentUri{"", false}}},
                       {"policy.backup", {config::ComponentUri{"/api/backup", false}}}};
    return s;
  }
  // `polmClient` replaces the fake POLM when given.
  explicit PullHarness(ManagerSettings s = Settings(),
                       std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient = nullptr)
      : manager(Deps(polmClient != nullptr ? polmClient : polm), std::move(s)) {}

  ManagerDeps Deps(std::shared_ptr<gateways::polm::PolicyManagerClient> polmClient) {
    ManagerDeps deps;
    deps.orvaneClient = registration;
    deps.logger = logger;
    deps.timers = timers;
    deps.chooser = [](std::size_t) { return std::size_t{0}; };
    deps.storage = storage;
    deps.polmClient = std::move(polmClient);
    deps.schedClient = sched;
    deps.updateClient = update;
    deps.dependencyCachers = {{"credentials_store", creds}, {"script_repository", scripts}};
    deps.clock = clock;
    deps.history = history;
    return deps;
  }

  // Throws when the pair has no row, so a test stops with a readable message instead of using a
  // null pointer. The result refers to the row the fake returned and is not a copy.
  const model::Application& Row(const std::string& context, const std::string& policy) const {
    const model::Application* a = storage->App(context, policy);
    if (a == nullptr) throw std::runtime_error("no row for " + context + "/" + policy);
    return *a;
  }
  std::size_t Count(const std::string& msg) const { return RecordsWith(*sink, msg).size(); }

  std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
  std::shared_ptr<const log::Logger> logger =
      std::make_shared<log::Logger>(sink, log::Format::Json, log::Level::Debug, "test");
  std::shared_ptr<loop::FakeTimers> timers = std::make_shared<loop::FakeTimers>();
  std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>();
  std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>();
  std::shared_ptr<FakePolm> polm = std::make_shared<FakePolm>();
  std::shared_ptr<FakeSchedClient> sched = std::make_shared<FakeSchedClient>();
  std::shared_ptr<FakeUpdateClient> update = std::make_shared<FakeUpdateClient>();
  std::shared_ptr<FakeCacher> creds = std::make_shared<FakeCacher>("credentials_store");
  std::shared_ptr<FakeCacher> scripts = std::make_shared<FakeCacher>("script_repository");
  std::shared_ptr<plovet::testing::FakeClock> clock = std::make_shared<plovet::testing::FakeClock>(TestNow());
  std::shared_ptr<history::FakeHistorySink> history = std::make_shared<history::FakeHistorySink>();
  Manager manager;
  PullProbe probe{manager};
};

}  // namespace pull_testing
}  // namespace plovet::manager
