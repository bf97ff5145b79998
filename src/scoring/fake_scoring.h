#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gateways/gardix/client.h"
#include "gateways/wkr/client.h"
#include "scoring/collector.h"

namespace plovet::testing {

// FakeCollector returns `result` for every collection and counts them; `during`, when set, runs
// inside each collection (on the loop's thread). Safe for concurrent use.
class FakeCollector final : public scoring::Collector {
 public:
  model::CollectionDataResult CollectData(const model::CollectionRules&) override {
    std::function<void()> hook;
    model::CollectionDataResult out;
    {
      std::lock_guard lock(mu);
      ++calls;
      hook = during;
      out = result;
    }
    if (hook) hook();
    return out;
  }
  int Calls() const {
    std::lock_guard lock(mu);
    return calls;
  }

  mutable std::mutex mu;
  model::CollectionDataResult result;
  std::function<void()> during;
  int calls = 0;
};

// FakeScoreClient answers with `score` unless a failure is queued, and records what it was asked.
class FakeScoreClient final : public gateways::gardix::ScoreClient {
 public:
  struct Report {
    model::GardixData data;
    std::string resourceID;
  };

  Result<model::ProtectionScore> GetScoreForMetrics(const model::CollectionDataResult&, bool retry) override {
    std::lock_guard lock(mu);
    retries.push_back(retry);
    if (!scoreErrors.empty()) {
      Error err = scoreErrors.front();
      scoreErrors.pop_front();
      return Fail(err);
    }
    model::ProtectionScore out = score;
    out.ID = "score-" + std::to_string(retries.size());
    return out;
  }
  Error ReportProtectionScore(const model::GardixData& data, const std::string& resourceID) override {
    std::lock_guard lock(mu);
    reportAttempts++;
    if (!reportErrors.empty()) {
      Error err = reportErrors.front();
      reportErrors.pop_front();
      return err;
    }
    reports.push_back({data, resourceID});
    return {};
  }
  std::vector<bool> Retries() const {
    std::lock_guard lock(mu);
    return retries;
  }
  std::vector<Report> Reports() const {
    std::lock_guard lock(mu);
    return reports;
  }

  mutable std::mutex mu;
  model::ProtectionScore score;
  std::deque<Error> scoreErrors;
  std::deque<Error> reportErrors;
  std::vector<bool> retries;  // the retry flag of every score request
  std::vector<Report> reports;
  int reportAttempts = 0;
};

// FakeResourceClient gives the resource `id`, or the queued failures first.
class FakeResourceClient final : public gateways::wkr::ResourceClient {
 public:
  Result<gateways::wkr::Resource> GetWKRResource(bool force) override {
    std::lock_guard lock(mu);
    forced.push_back(force);
    if (!errors.empty()) {
      Error err = errors.front();
      errors.pop_front();
      return Fail(err);
    }
    return gateways::wkr::Resource{id, "machine"};
  }

  std::mutex mu;
  std::string id = "res-1";
  std::deque<Error> errors;
  std::vector<bool> forced;
};

}  // namespace plovet::testing
