#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "gateways/request_context.h"
#include "gateways/scheduler/job.h"
#include "gateways/transport.h"

namespace plovet::gateways::scheduler {

// An operation on one job was asked without its id; nothing is sent.
const Error& ErrJobIDNotSpecified();

// JobsClient is what the scheduler-service executor needs of the service: create, read and
// delete one job. The request context's header set is sent with every request.
class JobsClient {
 public:
  virtual ~JobsClient() = default;
  // The service's answer text on success.
  virtual Result<std::string> CreateJob(const RequestContext& ctx, const Job& job, bool validateOnly) = 0;
  virtual Result<Job> GetJobByID(const RequestContext& ctx, const std::string& id) = 0;
  virtual Error DeleteJobByID(const RequestContext& ctx, const std::string& id) = 0;
};

// Client is the scheduler-service gateway: the HTTP client of the service's job API. Every
// operation is one attempt (DoRequest: no retry); statuses below 400 are success. Keeps no state
// between calls; safe for concurrent use.
class Client final : public JobsClient {
 public:
  // `baseURL` is the base of the service; only its path is used.
  Client(std::string baseURL, std::shared_ptr<Transport> httpClient);

  Result<std::string> CreateJob(const RequestContext& ctx, const Job& job, bool validateOnly) override;
  Result<Job> GetJobByID(const RequestContext& ctx, const std::string& id) override;
  Error DeleteJobByID(const RequestContext& ctx, const std::string& id) override;
  // At most `limit` jobs.
  Result<std::vector<Job>> GetJobs(const RequestContext& ctx, int limit);
  Error DeleteAllJobs(const RequestContext& ctx);
  Error EnableJobByID(const RequestContext& ctx, const std::string& id, bool enabled);

  const std::string& BaseURL() const { return BaseURL_; }

 private:
  // <base>/jobs[/<escaped id>][/<suffix>]
  std::string jobsPath(const std::string& id = "", const std::string& suffix = "") const;

  std::string BaseURL_;
  std::shared_ptr<Transport> HTTPClient_;
};

// The base path of the scheduler service.
inline constexpr char kSchedulerBasePath[] = "/api/scheduler";

}  // namespace plovet::gateways::scheduler
