#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/routes.h"
#include "sim/service.h"

namespace plovet::sim {

// SchedulerService fakes the agent's scheduler service under /api/scheduler: it keeps jobs by
// id as they were posted, gives each new job the next run time of its scenario section, and
// answers reads, lists and deletions. It never fires a job by itself: a test (or
// POST /_sim/services/scheduler/jobs/{id}/fire) asks the stand-in to send a job's event, and the
// fake records each firing. Safe for concurrent use.
class SchedulerService final : public Service {
 public:
  // What a job sends when it fires: a request of `method` to `receiver` with `payload`.
  struct Event {
    std::string method;
    std::string receiver;
    std::string payload;  // encoded JSON
  };
  // One delivery of an event and the status it was answered with.
  struct Firing {
    std::string id;
    int status = 0;
  };

  SchedulerService();
  std::string Name() const override { return "scheduler"; }
  std::vector<std::string> Prefixes() const override { return {"/api/scheduler"}; }
  // Section: {"nextRunTime": "<text given to every new job>", "jobs": [job...]} (jobs need an id).
  // A section equal to the last one changes nothing, so jobs made at run time stay.
  Error Configure(const Json& section) override;
  net::Response Handle(const net::Request& request) override;
  // {"jobs": [...], "firings": [{"id", "status"}...]}.
  Json State() const override;

  // The job stored under `id`.
  std::optional<Json> Job(const std::string& id) const;
  std::vector<Json> Jobs() const;
  // The event of job `id`; none when there is no such job or its event is not usable.
  std::optional<Event> EventOf(const std::string& id) const;
  void RecordFiring(Firing firing);
  std::vector<Firing> Firings() const;
  // The next run time given to jobs created from now on.
  void SetNextRunTime(std::string text);

 private:
  net::Response create(const net::Request& request);

  Routes routes_;
  mutable std::mutex mu_;
  bool configured_ = false;
  Json section_;
  std::string nextRunTime_;
  std::map<std::string, Json> jobs_;
  std::vector<std::string> order_;  // ids in creation order
  std::vector<Firing> firings_;
  uint64_t nextGeneratedID_ = 1;
};

}  // namespace plovet::sim
