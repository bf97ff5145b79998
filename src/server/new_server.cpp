#include "server/new_server.h"

#include <algorithm>
#include <cctype>

#include "deps/credentials_cacher.h"
#include "deps/scripts_cacher.h"
#include "gateways/credstore/client.h"
#include "gateways/orvane/client.h"
#include "gateways/polm/client.h"
#include "gateways/scheduler/client.h"
#include "gateways/scriptrepo/client.h"
#include "gateways/units/client.h"
#include "gateways/updatectrl/client.h"
#include "gateways/wkr/client.h"
#include "loop/real_timers.h"
#include "loop/timers_sleeper.h"
#include "app/version.h"
#include "gateways/exchange_observer.h"
#include "history/history_writer.h"
#include "manager/manager.h"
#include "manager/plan_requests.h"
#include "manager/planner.h"
#include "metrics/metrics_page.h"
#include "metrics/textfile.h"
#include "orvane/local_client.h"
#include "orvane/sso_client.h"
#include "sched/callback_path.h"
#include "sched/client.h"
#include "sched/local_scheduler.h"
#include "sched/router.h"
#include "sched/scheduler_service_executor.h"
#include "scoring/gardix.h"
#include "server/features_reply_reader.h"
#include "server/keep_alive_progress.h"
#include "server/manager_adapter.h"
#include "server/scoring_adapter.h"
#include "server/watchdog_bound.h"
#include "storage/migrate.h"

namespace plovet::server {

namespace {

// The agent core as the server's start-up needs it, on the first retrying client.
class OrvaneStartup final : public AgentCore {
 public:
  explicit OrvaneStartup(std::shared_ptr<gateways::orvane::Client> client) : client_(std::move(client)) {}
  Result<RegistrationState> GetOrvaneRegistration() override {
    auto registration = client_->GetOrvaneRegistration();
    if (!registration) return Fail(registration.error());
    // A non-empty server name is what counts as registered; the cloud flag is passed on either
    // way, so an empty name with Cloud set gives {false, true}.
    return RegistrationState{!registration->Server.empty(), registration->Cloud};
  }
  Error UpdateUnitInfo(const std::string& name, const std::string& address) override {
    return client_->UpdateUnitInfo(name, address);
  }

 private:
  std::shared_ptr<gateways::orvane::Client> client_;
};

// The registration question the manager asks after a routing failure.
class CloudRegistration final : public manager::RegistrationChecker {
 public:
  explicit CloudRegistration(std::shared_ptr<gateways::orvane::Client> client) : client_(std::move(client)) {}
  Result<bool> InstallationIsRegisteredInCloud() override { return client_->InstallationIsRegisteredInCloud(); }

 private:
  std::shared_ptr<gateways::orvane::Client> client_;
};

// A sign-on client on its own HTTP client to the agent core's socket.
Result<std::shared_ptr<su_orvane::Client>> SignOn(const config::Config& config, std::optional<Duration> timeout,
                                                 const std::shared_ptr<const log::Logger>& logger) {
  ipc::LocalClientOptions options;
  options.socket_path = config.OrvaneSocket;
  options.timeout = timeout;
  // The timeout belongs to the HTTP client, so each call makes a new one; sharing it would give
  // the units and the services the same limit.
  su_orvane::Backend backend = su_orvane::NewBackend(std::make_shared<ipc::LocalClient>(options));
  return su_orvane::NewSSOClient(config.UnitName, backend, backend, logger);
}

// The API base paths of the component units, which name the units in the upstream metrics.
std::vector<std::string> UnitBasePaths(const config::PolicyMapping& mapping) {
  std::vector<std::string> paths;
  for (const config::PolicyMappingEntry& entry : mapping) {
    for (const config::ComponentUri& unit : entry.Units) {
      if (!unit.Uri.empty()) paths.push_back(unit.Uri);
    }
  }
  return paths;
}

// After each step: the application counts are read again and, when configured, the page is
// written for node_exporter's textfile collector.
void RefreshAfterSteps(metrics::StepStats& steps, std::shared_ptr<metrics::ApplicationCounts> counts,
                       std::shared_ptr<const metrics::MetricsPage> page,
                       std::shared_ptr<metrics::MetricsTextfile> textfile, std::shared_ptr<const log::Logger> logger) {
  // The page holds the steps: a weak reference keeps them from holding each other for ever.
  std::weak_ptr<const metrics::MetricsPage> weakPage = page;
  steps.OnStepEnded([counts, weakPage, textfile, logger](manager::Step step) {
    // A plan changes nothing.
    if (step == manager::Step::Plan) return;
    if (Error err = counts->Refresh()) logger->Warn("Could not count the applications", {log::Err(err)});
    auto page = weakPage.lock();
    if (textfile == nullptr || page == nullptr) return;
    if (Error err = textfile->Publish(page->TextfileText())) {
      logger->Warn("Could not write the metrics file", {log::Str("path", textfile->path()), log::Err(err)});
    }
  });
}

// The policy manager's paths, behind the agent core.
constexpr char kPolicyManagerPaths[] = "/api/policy_management";

// Requests for a plan that may wait for the one in progress; more are answered busy.
constexpr std::size_t kMaxWaitingPlans = 4;

std::string Upper(std::string text) {
  // Taken as unsigned char because toupper is undefined for the negative values that a plain char
  // may hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

Result<std::unique_ptr<Server>> New(const config::Config& config, std::shared_ptr<const log::Logger> logger,
                                    const std::string& programPath,
                                    std::shared_ptr<loop::ServiceNotifier> notifier) {
  // Fired schedules call this program back with this configuration, from the tool's own working
  // directory: both must be absolute and fit on the tool's command line, or no schedule would run.
  auto callbackProgram = sched::CallbackPath(programPath, "program");
  if (!callbackProgram) return Fail(callbackProgram.error());
  auto callbackConfig = sched::CallbackPath(config.ConfigPath, "configuration");
  if (!callbackConfig) return Fail(callbackConfig.error());

  logger->Debug("[New] Creating orvane SSO client");
  // Every exchange with the agent core and the services behind it (the units aside) is bounded, so a
  // service that never answers fails that step instead of holding the manager's loop.
  auto sso = SignOn(config, config.ServiceRequestTimeout, logger);
  if (!sso) return Fail(sso.error());
  if (auto status = (*sso)->GetStatus(); !status) return Fail(status.error());
  auto identity = (*sso)->GetID();
  if (!identity) return Fail(identity.error());
  const std::string agentID = Upper(identity->ID);

  auto db = storage::Init(config.DatabaseFile, logger);
  if (!db) return Fail(db.error());
  // The local history, beside the database; its writes never hold the loop up.
  history::WriterSettings historySettings;
  historySettings.path = history::HistoryPathBeside(config.DatabaseFile);
  historySettings.retention = {config.HistoryMaxEvents, config.HistoryMaxAge};
  auto historyWriter = std::make_shared<history::HistoryWriter>(std::move(historySettings),
                                                                std::make_shared<SystemClock>(), logger);

  // The watchdog's keep-alive: the registration wait, then the manager's loop claim it, and the
  // exchanges, retry pauses and schedule tool runs of their thread feed it.
  auto timers = std::make_shared<loop::RealTimers>();
  auto keepAlive = std::make_shared<loop::KeepAlive>(timers, notifier);
  // The retry pauses are sliced to feed it, end when the server shuts down, and are refused to a
  // fired schedule's thread while it holds the lock that the loop's pushes wait for.
  auto pausesStop = std::make_shared<loop::StopSignal>();
  auto pauseBan = std::make_shared<loop::PauseBan>();
  auto progressSleeper = std::make_shared<KeepAliveSleeper>(std::make_shared<loop::TimersSleeper>(timers, pausesStop),
                                                            keepAlive, pauseBan);
  WarnIfWatchdogCanFire(config, 2 * keepAlive->Period(), keepAlive->Spacing(), *logger);
  // The policy manager's Retry-After holds pulls back only when it is honoured; with jitter, by a
  // further pause drawn up to the longest of the retries' pauses, which the hold stands in for.
  const std::vector<Duration> polmPauses =
      gateways::orvane::BackoffList(config.POLMClient.MaxRetryCount, config.POLMClient.BackoffInterval);
  const Duration holdSpread = config.RetryJitter && !polmPauses.empty() ? polmPauses.back() : Duration::zero();
  auto pullHold = config.HonorRetryAfter
                      ? std::make_shared<manager::PullHold>(timers, kPolicyManagerPaths, nullptr, holdSpread)
                      : nullptr;

  // Every observer of the retrying transports' attempts and pauses: the watchdog's and the metrics';
  // the first client's also tells the pull hold.
  auto upstreamStats = std::make_shared<metrics::UpstreamStats>(metrics::ServiceOfPath(UnitBasePaths(config.PolicyMapping)));
  auto progressObserver = std::make_shared<KeepAliveObserver>(keepAlive);
  auto exchangeObserver = std::make_shared<gateways::ExchangeObservers>(
      std::vector<std::shared_ptr<gateways::ExchangeObserver>>{progressObserver, upstreamStats});
  auto polmExchangeObserver = std::make_shared<gateways::ExchangeObservers>(
      std::vector<std::shared_ptr<gateways::ExchangeObserver>>{progressObserver, upstreamStats, pullHold});

  gateways::orvane::RetryPacing pacing;
  pacing.jitter = config.RetryJitter;
  pacing.honorRetryAfter = config.HonorRetryAfter;
  pacing.retryAfterCap = config.PullInterval;
  // Only the policy manager's requests end on a long asked wait, since the pull hold defers them;
  // the others (the unit's address published at start, the registration polls, the other services)
  // sleep it in slices.
  pacing.deferredPrefix = kPolicyManagerPaths;
  auto orvaneClient = gateways::orvane::NewClientWithRetry(*sso, logger, config.POLMClient.MaxRetryCount,
                                                           config.POLMClient.BackoffInterval, progressSleeper,
                                                           polmExchangeObserver, pacing);
  auto polmClient = gateways::polm::NewClient(orvaneClient, agentID, logger, config);

  logger->Debug("[New] Creating orvane SSO client with timeout");
  auto unitSso = SignOn(config, config.UnitRequestTimeout, logger);
  if (!unitSso) return Fail(unitSso.error());
  auto unitOrvaneClient = gateways::orvane::NewClientWithRetry(*unitSso, logger, config.UnitClient.MaxRetryCount,
                                                               config.UnitClient.BackoffInterval, progressSleeper,
                                                               exchangeObserver);
  auto unitsClient = std::make_shared<gateways::units::Client>(unitOrvaneClient->WithRetryableCodes({409}), logger,
                                                               config.PolicyMapping, agentID);
  auto wkrClient = std::make_shared<gateways::wkr::Client>(orvaneClient->WithRetryableCodes({502, 409}), logger);

  // The callback address carries the port as configured, also when the system chooses it later.
  auto localScheduler = sched::NewLocalScheduler(
      logger, config.Address + ":" + std::to_string(config.Port) + config.BaseURL + "/schedv1", *callbackConfig,
      [timeout = config.KalvetTimeout, keepAlive](const sched::Command& command) {
        auto ran = sched::RunCommandWithin(command, timeout);
        keepAlive->Progress();
        return ran;
      },
      nullptr, config.KalvetPath, *callbackProgram);
  auto schedulerService = std::make_shared<sched::SchedulerServiceExecutor>(
      std::make_shared<gateways::scheduler::Client>(gateways::scheduler::kSchedulerBasePath, orvaneClient),
      config.BaseURL);
  auto router = std::make_shared<sched::Router>();
  router->Executors[sched::kScriptingPolicyType] = schedulerService;
  router->Default = localScheduler;
  auto schedClient = sched::NewClient(orvaneClient, unitsClient, agentID, router, logger, config.PolicyMapping,
                                      config.SchedulePolicies);
  auto credstoreClient =
      std::make_shared<gateways::credstore::Client>(gateways::credstore::kCredentialsStoreBasePath, orvaneClient);
  auto scriptrepoClient =
      std::make_shared<gateways::scriptrepo::Client>(gateways::scriptrepo::kScriptExecutorBasePath, orvaneClient);
  auto updateClient = std::make_shared<gateways::updatectrl::Client>(orvaneClient, logger);
  deps::DependencyCachers dependencyCachers{
      {"credentials_store", std::make_shared<deps::CredentialsCacher>(credstoreClient)},
      {"script_repository", std::make_shared<deps::ScriptsCacher>(scriptrepoClient)}};

  std::shared_ptr<storage::Sqlite> database = *db;
  manager::ManagerDeps managerDeps;
  // No steps given: the loop runs the manager's own pull, push, report, runs and feature work.
  managerDeps.orvaneClient = std::make_shared<CloudRegistration>(orvaneClient);
  managerDeps.logger = logger;
  managerDeps.timers = timers;
  managerDeps.storage = database;
  managerDeps.polmClient = polmClient;
  managerDeps.unitsClient = unitsClient;
  managerDeps.wkrClient = wkrClient;
  managerDeps.updateClient = updateClient;
  managerDeps.schedClient = schedClient;
  managerDeps.dependencyCachers = dependencyCachers;
  managerDeps.notifier = notifier;
  auto stepStats = std::make_shared<metrics::StepStats>(std::make_shared<SystemClock>());
  managerDeps.recorder = stepStats;
  auto pushLedger = std::make_shared<manager::PushLedger>(std::make_shared<SystemClock>());
  managerDeps.pushLedger = pushLedger;
  managerDeps.keepAlive = keepAlive;
  managerDeps.pullHold = pullHold;
  managerDeps.pauseBan = pauseBan;
  managerDeps.history = historyWriter;
  manager::ManagerSettings settings;
  settings.syncBackoffIntervals = config.SyncBackoffIntervals;
  settings.deployBackoffIntervals = config.DeployBackoff.Intervals();
  settings.pullInterval = config.PullInterval;
  settings.pushInterval = config.PushInterval;
  settings.reportInterval = config.ReportInterval;
  settings.delayToRevoke = config.DelayToRevoke;
  settings.reportPolicies = config.ReportPolicies;
  settings.singleTryPolicies = config.SingleTryPolicies;
  settings.policyMapping = config.PolicyMapping;
  settings.pullSplay = config.PullSplay;
  auto syncManager = std::make_shared<manager::Manager>(managerDeps, settings);
  // Plans of the next pull run beside the loop, at most one at a time, on a transport of their own
  // whose answers leave the pull hold alone: a plan answered after a pull was told to wait must not
  // lift that wait, and a plan never holds the loop's pulls back. Plans are refused during a wait.
  // Its retry pauses end at the shutdown too.
  auto planOrvaneClient = gateways::orvane::NewClientWithRetry(
      *sso, logger, config.POLMClient.MaxRetryCount, config.POLMClient.BackoffInterval,
      std::make_shared<loop::TimersSleeper>(timers, pausesStop), exchangeObserver, pacing);
  auto planner = std::make_shared<manager::Planner>(
      database, gateways::polm::NewClient(planOrvaneClient, agentID, logger, config), config.DelayToRevoke, nullptr);
  auto plans = std::make_shared<manager::PlanRequests>([planner] { return planner->Compute(); }, pullHold, timers,
                                                       stepStats, kMaxWaitingPlans);
  auto adapter = std::make_shared<ManagerAdapter>(syncManager, [database] { return database->IsEmpty(); });

  ServerParts parts;
  parts.orvaneClient = std::make_shared<OrvaneStartup>(orvaneClient);
  parts.manager = adapter;
  parts.syncLoop = adapter;
  parts.revoker = adapter;
  parts.gardix = std::make_shared<ScoringAdapter>(scoring::NewGardix(config.MetricCollectingInterval,
                                                                     config.GardixEnabled, logger, orvaneClient,
                                                                     wkrClient, config.POLMClient.ForceCloudPOLM, timers));
  parts.parseFeaturesReply = FeaturesReplyReader();
  parts.logger = logger;
  parts.timers = timers;
  parts.notifier = notifier;
  parts.keepAlive = keepAlive;
  parts.pauses = pausesStop;
  parts.owned = {*sso, *unitSso, database, wkrClient, historyWriter};

  auto apiStats = std::make_shared<metrics::ApiStats>();
  auto applicationCounts = std::make_shared<metrics::ApplicationCounts>(database);
  // Counted once now, so that no scrape ever reads the database; then after each step.
  if (Error err = applicationCounts->Refresh()) logger->Warn("Could not count the applications", {log::Err(err)});
  // The registration question is set by the server.
  metrics::MetricsSources metricsSources{VersionText(), nullptr, stepStats, upstreamStats, apiStats, applicationCounts, true};
  // The manager counts its failed writes (a full disk shows there); the page does not keep it alive.
  std::weak_ptr<const manager::Manager> countingManager = syncManager;
  metricsSources.storageWriteFailures = [countingManager] {
    auto m = countingManager.lock();
    return m != nullptr ? m->FailedStorageWrites() : 0;
  };
  metricsSources.history = [historyWriter] { return historyWriter->Counts(); };
  parts.metricsPage = std::make_shared<metrics::MetricsPage>(std::move(metricsSources));
  parts.steps = stepStats;
  parts.pushLedger = pushLedger;
  parts.apiStats = apiStats;
  parts.plans = plans;
  if (!config.MetricsTextfile.empty()) parts.textfile = std::make_shared<metrics::MetricsTextfile>(config.MetricsTextfile);
  RefreshAfterSteps(*stepStats, applicationCounts, parts.metricsPage, parts.textfile, logger);
  ServerSettings serverSettings{config.UnitName, config.Address, config.Port, config.BaseURL};
  serverSettings.LocalApiUsers = config.LocalApiUsers;
  serverSettings.LocalApiAllowRemote = config.LocalApiAllowRemote;
  return Server::Create(std::move(serverSettings), std::move(parts));
}

}  // namespace plovet::server
