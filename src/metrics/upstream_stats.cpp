/*
 * Sorts the paths of outgoing requests into a fixed set of service names and keeps request,
 * duration and retry figures under those names. OnAttempt and OnRetryPause classify the path
 * first, then take the mutex and update the figures, which Requests, Retries and WriteText read
 * under the same mutex. The list from ServiceOfPath::Names() ties the parts together: a service's
 * position in it is its index into both per-service vectors.
 */
#include "metrics/upstream_stats.h"

#include <algorithm>
#include <chrono>

namespace plovet::metrics {

namespace {

struct Prefix {
  std::string_view path;
  std::string_view service;
};

// The base paths of the services behind the agent core, and the agent core's own API.
constexpr Prefix kPrefixes[] = {
    {"/api/policy_management/", "policy_manager"},
    {"/api/update-controller/", "update_controller"},
    {"/api/credentials_store/", "credentials_store"},
    {"/api/skrivo-executor/", "script_repository"},
    {"/api/scheduler", "scheduler"},
    {"/api/task_manager/", "task_manager"},
    {"/api/agent/", "agent_core"},
    {"/api/wkr/", "resources"},
    {"/api/resource_manager/", "resources"},
    {"/api/cvss/", "scoring"},
};

// `path` is `base` or lies under it.
bool under(std::string_view path, std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // An empty base, which "/" also becomes, matches nothing; without this check it would claim any
  // path that starts with "/".
  if (base.empty() || !path.starts_with(base)) return false;
  // The character after the base must end a segment: base "/api/firewall/v1" rejects
  // "/api/firewall/v10/x", where that character is "0". The size test comes first so that the
  // index stays inside the path.
  return path.size() == base.size() || path[base.size()] == '/' || path[base.size()] == '?';
}

}  // namespace

ServiceOfPath::ServiceOfPath(std::vector<std::string> unitBasePaths) : unitBasePaths_(std::move(unitBasePaths)) {}

std::string_view ServiceOfPath::operator()(std::string_view path) const {
  for (const std::string& base : unitBasePaths_) {
    // Unit base paths are tried before the fixed table, so a unit placed under one of the table's
    // prefixes still counts as "units".
    if (under(path, base)) return "units";
  }
  for (const Prefix& prefix : kPrefixes) {
    if (path.starts_with(prefix.path)) return prefix.service;
  }
  return "other";
}

const std::vector<std::string_view>& ServiceOfPath::Names() {
  // Any name operator() can return must stand here: indexOf turns a missing one into an index one
  // past the end of the vectors.
  static const std::vector<std::string_view> names{
      "policy_manager", "units",        "update_controller", "credentials_store", "script_repository",
      "scheduler",      "task_manager", "agent_core",        "resources",         "scoring",
      "other"};
  return names;
}

UpstreamStats::UpstreamStats(ServiceOfPath serviceOf)
    : serviceOf_(std::move(serviceOf)),
      durations_(ServiceOfPath::Names().size(), Histogram(RequestDurationBounds())),
      retries_(ServiceOfPath::Names().size(), 0) {}

std::size_t UpstreamStats::indexOf(std::string_view path) const {
  const auto& names = ServiceOfPath::Names();
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), serviceOf_(path)) - names.begin());
}

void UpstreamStats::OnAttempt(const gateways::ExchangeAttempt& attempt) {
  const std::size_t service = indexOf(attempt.path);
  // Status 0 stands for an attempt without an answer; 400 becomes "400".
  std::string code = attempt.status == 0 ? "transport" : std::to_string(attempt.status);
  std::lock_guard lock(mu_);
  ++requests_[{std::string(ServiceOfPath::Names()[service]), std::move(code)}];
  // Observed in seconds, so 20 ms goes in as 0.02; attempts without an answer are timed too.
  durations_[service].Observe(std::chrono::duration<double>(attempt.took).count());
}

void UpstreamStats::OnRetryPause(std::string_view path, Duration) {
  const std::size_t service = indexOf(path);
  std::lock_guard lock(mu_);
  ++retries_[service];
}

std::uint64_t UpstreamStats::Requests(std::string_view service, std::string_view code) const {
  std::lock_guard lock(mu_);
  auto it = requests_.find(std::pair<std::string, std::string>(service, code));
  // A pair not seen yet reads as 0 and is not added to the map, so asking creates no sample in the
  // output.
  return it == requests_.end() ? 0 : it->second;
}

std::uint64_t UpstreamStats::Retries(std::string_view service) const {
  const auto& names = ServiceOfPath::Names();
  const auto at = std::find(names.begin(), names.end(), service);
  if (at == names.end()) return 0;
  std::lock_guard lock(mu_);
  return retries_[static_cast<std::size_t>(at - names.begin())];
}

void UpstreamStats::WriteText(TextWriter& out) const {
  const auto& names = ServiceOfPath::Names();
  // Held for the whole output, so the three families show the same moment.
  std::lock_guard lock(mu_);
  out.Family("plovet_upstream_requests_total", "counter",
             "Attempts of requests to the agent core and the services behind it, by service and HTTP status "
             "(\"transport\" when no answer came).");
  for (const auto& [key, count] : requests_) {
    out.Sample("plovet_upstream_requests_total", {{"service", key.first}, {"code", key.second}}, count);
  }
  out.Family("plovet_upstream_request_duration_seconds", "histogram", "Time each attempt took, by service.");
  for (std::size_t i = 0; i < names.size(); ++i) {
    durations_[i].Write(out, "plovet_upstream_request_duration_seconds", {{"service", names[i]}});
  }
  out.Family("plovet_upstream_retries_total", "counter", "Pauses before a request was sent again, by service.");
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.Sample("plovet_upstream_retries_total", {{"service", names[i]}}, retries_[i]);
  }
}

}  // namespace plovet::metrics
