#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace plovet::gateways::scheduler {

// Event is what the scheduler service sends when a job fires: a request of method Type to the
// path Receiver (through the agent core) with Payload as its body.
struct Event {
  std::string Type{};
  std::string Receiver{};
  // Any JSON value, kept as its text; empty stands for null.
  std::string Payload{};

  friend bool operator==(const Event&, const Event&) = default;
};

// Job is one job of the scheduler service. Schedule is a JSON value the service interprets,
// kept as its text (empty stands for null).
struct Job {
  std::string Schedule{};
  scheduler::Event Event{};
  std::string ID{};
  std::string TenantID{};
  bool Enabled = false;
  std::string NextRunTime{};
  std::string LastRunTime{};
  bool RunMissed = false;

  friend bool operator==(const Job&, const Job&) = default;
};

// The JSON form of a job: schedule and event always, the other members only when not empty or
// true. Raw values are written as they are; one that is not valid JSON is an error.
Result<std::string> EncodeJob(const Job& job);

// The first JSON value of `body` read as a job / a list of jobs; what follows that value is not
// read. Members of the wrong type are errors (the reader's texts).
Result<Job> DecodeJob(std::string_view body);
Result<std::vector<Job>> DecodeJobs(std::string_view body);

}  // namespace plovet::gateways::scheduler
