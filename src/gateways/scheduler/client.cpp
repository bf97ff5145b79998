/*
 * Talks to the job scheduler over the shared transport. Each operation builds its path, sends the
 * headers found in the context and checks the reply in a fixed order: transport failure first,
 * then a status of 400 or more, then the body where one is needed. A transport failure is wrapped,
 * so its cause stays in the chain, while a bad status gives a new error that quotes a bounded part
 * of the reply. Operations on a single job check the id before anything is sent.
 */
#include "gateways/scheduler/client.h"

#include "base/bounded_text.h"
#include "base/path.h"
#include "base/query.h"

namespace plovet::gateways::scheduler {

namespace {

std::string Status(int status) { return std::to_string(status); }

// An id must stay one element of the path: "." and ".." would climb out of it (other bytes are
// escaped).
bool IsValidID(const std::string& id) { return id != "." && id != ".."; }

const Error& ErrJobIDInvalid() {
  static const Error err("job id is not a valid path element");
  return err;
}

Error checkID(const std::string& id) {
  // An empty id must stop here, because jobsPath leaves it out: a delete of one job would then go
  // to the path that DeleteAllJobs uses.
  if (id.empty()) return ErrJobIDNotSpecified();
  if (!IsValidID(id)) return ErrJobIDInvalid();
  return {};
}

}  // namespace

const Error& ErrJobIDNotSpecified() {
  static const Error err("job id is not specified");
  return err;
}

Client::Client(std::string baseURL, std::shared_ptr<Transport> httpClient)
    : BaseURL_(std::move(baseURL)), HTTPClient_(std::move(httpClient)) {}

// Without an id this is the path of the whole collection. The id is escaped but the suffix is not,
// so a suffix must be a fixed text such as "enabled", which gives ".../jobs/<id>/enabled".
std::string Client::jobsPath(const std::string& id, const std::string& suffix) const {
  std::string path = JoinPath({URLPath(BaseURL_), "jobs"});
  if (!id.empty()) path += "/" + PathSegmentEscape(id);
  if (!suffix.empty()) path += "/" + suffix;
  return path;
}

Result<std::string> Client::CreateJob(const RequestContext& ctx, const Job& job, bool validateOnly) {
  // A job that cannot be encoded fails before any request goes out.
  auto body = EncodeJob(job);
  if (!body) return Fail(Error::Wrap("failed to create job " + body.error().message(), body.error()));
  // The flag is always sent, also when false, so the request does not lean on a default of the
  // service.
  const std::string path = jobsPath() + "?" + EncodeQuery({{"validate_only", validateOnly ? "true" : "false"}});
  Response reply = HTTPClient_->DoRequest("POST", path, *body, HTTPHeadersFromContext(ctx));
  if (reply.error) return Fail(Error::Wrap("failed to create job " + reply.error.message(), reply.error));
  if (reply.status >= 400) {
    return Fail(Error("create jobs failed with code " + Status(reply.status) + " response: " + BoundedText(reply.body)));
  }
  // The reply text is returned as it came, undecoded and at full length.
  return reply.body;
}

Result<Job> Client::GetJobByID(const RequestContext& ctx, const std::string& id) {
  // An Error is true when it holds a failure, so this returns early for a bad id.
  if (Error err = checkID(id)) return Fail(err);
  Response reply = HTTPClient_->DoRequest("GET", jobsPath(id), std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) return Fail(Error::Wrap("failed to get job err: " + reply.error.message(), reply.error));
  if (reply.status >= 400) {
    return Fail(Error("get job by id failed with code " + Status(reply.status) + " response " + BoundedText(reply.body)));
  }
  auto job = DecodeJob(reply.body);
  // Quotes the reply next to the decoder's message, bounded so that a large body does not end up
  // whole in the error text. The decoder's error is taken over as text and not wrapped, so it
  // cannot be found in the chain.
  if (!job) return Fail(Error("decode failed " + job.error().message() + " response " + BoundedText(reply.body)));
  return job;
}

// An empty Error means success; the body of a successful reply is ignored.
Error Client::DeleteJobByID(const RequestContext& ctx, const std::string& id) {
  if (Error err = checkID(id)) return err;
  Response reply = HTTPClient_->DoRequest("DELETE", jobsPath(id), std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) return Error::Wrap("failed to delete job err: " + reply.error.message(), reply.error);
  if (reply.status >= 400) {
    return Error("delete job by id failed with code " + Status(reply.status) + " response " + BoundedText(reply.body));
  }
  return {};
}

Result<std::vector<Job>> Client::GetJobs(const RequestContext& ctx, int limit) {
  // The limit is passed on as given, without a range check, so zero or a negative number reaches
  // the service.
  const std::string path = jobsPath() + "?" + EncodeQuery({{"limit", std::to_string(limit)}});
  Response reply = HTTPClient_->DoRequest("GET", path, std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) return Fail(Error::Wrap("failed to get jobs " + reply.error.message(), reply.error));
  if (reply.status >= 400) {
    return Fail(Error("get jobs failed with code " + Status(reply.status) + " response: " + BoundedText(reply.body)));
  }
  auto jobs = DecodeJobs(reply.body);
  if (!jobs) return Fail(Error("failed to decode err: " + jobs.error().message() + " response: " + BoundedText(reply.body)));
  return jobs;
}

// Differs from DeleteJobByID on the wire just by the missing id in the path.
Error Client::DeleteAllJobs(const RequestContext& ctx) {
  Response reply = HTTPClient_->DoRequest("DELETE", jobsPath(), std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) return Error::Wrap("failed to delete all jobs " + reply.error.message(), reply.error);
  if (reply.status >= 400) {
    return Error("delete all jobs failed with code " + Status(reply.status) + " response " + BoundedText(reply.body));
  }
  return {};
}

Error Client::EnableJobByID(const RequestContext& ctx, const std::string& id, bool enabled) {
  if (Error err = checkID(id)) return err;
  // The id travels twice, as a path element and as the "jobId" parameter, and each place has its
  // own escaping.
  const std::string path = jobsPath(id, "enabled") + "?" + EncodeQuery({{"jobId", id}});
  // The body is the bare JSON value true or false, not an object around it.
  Response reply =
      HTTPClient_->DoRequest("PUT", path, std::string(enabled ? "true" : "false"), HTTPHeadersFromContext(ctx));
  if (reply.error) return Error::Wrap("failed to enable job err: " + reply.error.message(), reply.error);
  if (reply.status >= 400) {
    return Error("enable job by id failed with code " + Status(reply.status) + " response " + BoundedText(reply.body));
  }
  return {};
}

}  // namespace plovet::gateways::scheduler
