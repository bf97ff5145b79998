#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateways/exchange_observer.h"
#include "metrics/histogram.h"
#include "metrics/text_format.h"

namespace plovet::metrics {

// The service a request path goes to, by its base path: "policy_manager", "units" (any of
// `unitBasePaths`), "update_controller", "credentials_store", "script_repository", "scheduler",
// "task_manager", "agent_core", "resources", "scoring", else "other".
class ServiceOfPath {
 public:
  explicit ServiceOfPath(std::vector<std::string> unitBasePaths);
  std::string_view operator()(std::string_view path) const;
  // Every name the classifier answers, in a fixed order.
  static const std::vector<std::string_view>& Names();

 private:
  std::vector<std::string> unitBasePaths_;
};

// UpstreamStats counts and times the retrying transport's attempts by service and answer ("transport"
// for an attempt without one) and counts its retries by service. Safe from any thread.
class UpstreamStats final : public gateways::ExchangeObserver {
 public:
  explicit UpstreamStats(ServiceOfPath serviceOf);

  void OnAttempt(const gateways::ExchangeAttempt& attempt) override;
  void OnRetryPause(std::string_view path, Duration pause) override;

  std::uint64_t Requests(std::string_view service, std::string_view code) const;
  std::uint64_t Retries(std::string_view service) const;
  void WriteText(TextWriter& out) const;

 private:
  std::size_t indexOf(std::string_view path) const;

  ServiceOfPath serviceOf_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::uint64_t, std::less<>> requests_;
  // By the position of the service in ServiceOfPath::Names().
  std::vector<Histogram> durations_;
  std::vector<std::uint64_t> retries_;
};

}  // namespace plovet::metrics
