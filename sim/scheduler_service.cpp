/*
 * Keeps scheduler jobs in memory and serves them both over HTTP routes and through direct calls.
 * The constructor registers the route handlers and Handle dispatches to them; both ways work on
 * jobs_, which holds the records by id, and order_, which holds the ids in creation order. The two
 * must change together under mu_, because the listings look up each id of order_ in jobs_ with
 * at(), which throws on a missing one. To fire a job, a caller takes its event from EventOf,
 * delivers it and then reports the answer through RecordFiring.
 */
#include "sim/scheduler_service.h"

#include <algorithm>

#include "sim/replies.h"

namespace plovet::sim {

namespace {

constexpr char kDomain[] = "SCHEDULER";
constexpr char kDefaultNextRunTime[] = "2030-01-01T00:00:00Z";

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without checks between them. The contains test is needed because operator[] on a const
// object must not be given an absent key.
Json Member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json();
}

net::Response NotFound() { return ServiceError(404, kDomain, "NOT_FOUND", "job not found"); }

}  // namespace

// Starting with the default text lets jobs be created before Configure has been called.
SchedulerService::SchedulerService() : nextRunTime_(kDefaultNextRunTime) {
  routes_.Add("POST", "/api/scheduler/jobs", [this](const net::Request& r, const PathParams&) { return create(r); });
  routes_.Add("GET", "/api/scheduler/jobs", [this](const net::Request& r, const PathParams&) {
    // SIZE_MAX stands for no limit. A negative number is raised to 0 and so gives an empty list;
    // text that is no number or does not fit a long makes stol throw and answers 400.
    size_t limit = SIZE_MAX;
    if (auto it = r.query.find("limit"); it != r.query.end() && !it->second.empty()) {
      try {
        limit = static_cast<size_t>(std::max(0L, std::stol(it->second.front())));
      } catch (const std::exception&) {
        return ServiceError(400, kDomain, "BAD_REQUEST", "limit must be a number");
      }
    }
    std::lock_guard lock(mu_);
    Json list = Json::array();
    for (const auto& id : order_) {
      if (list.size() >= limit) break;
      list.push_back(jobs_.at(id));
    }
    return JsonReply(200, list);
  });
  routes_.Add("DELETE", "/api/scheduler/jobs", [this](const net::Request&, const PathParams&) {
    std::lock_guard lock(mu_);
    jobs_.clear();
    order_.clear();
    return NoContent();
  });
  routes_.Add("GET", "/api/scheduler/jobs/{id}", [this](const net::Request&, const PathParams& p) {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(p.at("id"));
    if (it == jobs_.end()) return NotFound();
    return JsonReply(200, it->second);
  });
  routes_.Add("DELETE", "/api/scheduler/jobs/{id}", [this](const net::Request&, const PathParams& p) {
    std::lock_guard lock(mu_);
    if (jobs_.erase(p.at("id")) == 0) return NotFound();
    // The id has to leave order_ as well, or the next listing would throw on it.
    order_.erase(std::remove(order_.begin(), order_.end(), p.at("id")), order_.end());
    return NoContent();
  });
  routes_.Add("PUT", "/api/scheduler/jobs/{id}/enabled", [this](const net::Request& r, const PathParams& p) {
    // The body is a bare JSON true or false, not an object around it.
    auto body = ParseJson(r.body);
    if (!body || !body->is_boolean()) return ServiceError(400, kDomain, "BAD_REQUEST", "body must be a boolean");
    std::lock_guard lock(mu_);
    auto it = jobs_.find(p.at("id"));
    if (it == jobs_.end()) return NotFound();
    it->second["enabled"] = *body;
    return NoContent();
  });
}

// Checks the posted job, completes it and stores it. The checks on its shape need no shared state
// and run before the lock is taken.
net::Response SchedulerService::create(const net::Request& request) {
  auto body = ParseJson(request.body);
  if (!body || !body->is_object()) return ServiceError(400, kDomain, "BAD_REQUEST", "a job must be a JSON object");
  Json job = std::move(*body);
  const Json event = Member(job, "event");
  if (!event.is_object() || !Member(event, "type").is_string() || !Member(event, "receiver").is_string()) {
    return ServiceError(400, kDomain, "BAD_REQUEST", "a job needs an event with type and receiver");
  }
  if (job.contains("id") && !job["id"].is_string()) {
    return ServiceError(400, kDomain, "BAD_REQUEST", "a job id must be a text");
  }
  auto validate = request.query.find("validate_only");
  const bool validateOnly =
      validate != request.query.end() && !validate->second.empty() && validate->second.front() == "true";
  // Held from choosing the id to storing the job, so two posts at the same time cannot both find
  // an id free.
  std::lock_guard lock(mu_);
  std::string id = Member(job, "id").is_string() ? job["id"].get<std::string>() : "";
  // An empty id counts as none: the first such job gets "job-1", the next "job-2".
  if (id.empty()) id = "job-" + std::to_string(nextGeneratedID_++);
  if (jobs_.contains(id)) return ServiceError(409, kDomain, "ALREADY_EXISTS", "job " + id + " exists already");
  // These three members overwrite whatever the client posted for them.
  job["id"] = id;
  job["enabled"] = true;
  job["nextRunTime"] = nextRunTime_;
  // Validation goes through the same steps, the duplicate check included, and stops only short of
  // storing.
  if (validateOnly) return JsonReply(200, job);
  jobs_[id] = job;
  order_.push_back(id);
  return JsonReply(201, job);
}

// Reads the whole section into local values first and swaps them in under the lock at the end, so
// a section with an error leaves the previous jobs and settings in place. Recorded firings and the
// id counter are not reset.
Error SchedulerService::Configure(const Json& section) {
  if (!section.is_null() && !section.is_object()) return Error("scenario: services.scheduler must be an object");
  {
    // A scenario change that leaves this section as it was keeps the jobs made at run time.
    std::lock_guard lock(mu_);
    // section_ starts out null, so configured_ is what tells a first null section from a repeated
    // one.
    if (configured_ && section == section_) return {};
  }
  std::string nextRunTime = kDefaultNextRunTime;
  const Json next = Member(section, "nextRunTime");
  if (next.is_string()) {
    nextRunTime = next.get<std::string>();
  } else if (!next.is_null()) {
    return Error("scenario: services.scheduler.nextRunTime must be a text");
  }
  std::map<std::string, Json> jobs;
  std::vector<std::string> order;
  const Json list = Member(section, "jobs");
  if (!list.is_null() && !list.is_array()) return Error("scenario: services.scheduler.jobs must be a list");
  for (const auto& job : list.is_array() ? list : Json::array()) {
    if (!Member(job, "id").is_string()) return Error("scenario: services.scheduler.jobs: every job needs an id");
    const std::string id = job["id"].get<std::string>();
    // When an id occurs twice, the last record wins but keeps the first position: J, K, J gives
    // the order J, K with the second J's content.
    if (!jobs.contains(id)) order.push_back(id);
    // Jobs from the scenario are stored as written: no enabled or nextRunTime is added and the
    // event is not checked, which is why EventOf checks it again.
    jobs[id] = job;
  }
  std::lock_guard lock(mu_);
  configured_ = true;
  section_ = section;
  nextRunTime_ = std::move(nextRunTime);
  jobs_ = std::move(jobs);
  order_ = std::move(order);
  return {};
}

net::Response SchedulerService::Handle(const net::Request& request) { return routes_.Dispatch(request, kDomain); }

Json SchedulerService::State() const {
  std::lock_guard lock(mu_);
  Json jobs = Json::array();
  for (const auto& id : order_) jobs.push_back(jobs_.at(id));
  Json firings = Json::array();
  for (const auto& f : firings_) firings.push_back(Json{{"id", f.id}, {"status", f.status}});
  return Json{{"jobs", jobs}, {"firings", firings}};
}

std::optional<Json> SchedulerService::Job(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

std::vector<Json> SchedulerService::Jobs() const {
  std::lock_guard lock(mu_);
  std::vector<Json> jobs;
  for (const auto& id : order_) jobs.push_back(jobs_.at(id));
  return jobs;
}

std::optional<SchedulerService::Event> SchedulerService::EventOf(const std::string& id) const {
  // Job takes and releases mu_ itself; the mutex is not recursive, so this method must not hold it
  // here.
  auto job = Job(id);
  if (!job) return std::nullopt;
  const Json event = Member(*job, "event");
  if (!Member(event, "type").is_string() || !Member(event, "receiver").is_string()) return std::nullopt;
  // A job without a payload is sent with the body null. The dump is compact, and the replace
  // handler substitutes invalid UTF-8 instead of throwing.
  const Json payload = Member(event, "payload");
  return Event{event["type"].get<std::string>(), event["receiver"].get<std::string>(),
               payload.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The id is not looked up, so a firing can be recorded after its job was deleted, and deleting
// jobs leaves the firings in place.
void SchedulerService::RecordFiring(Firing firing) {
  std::lock_guard lock(mu_);
  firings_.push_back(std::move(firing));
}

std::vector<SchedulerService::Firing> SchedulerService::Firings() const {
  std::lock_guard lock(mu_);
  return firings_;
}

// Jobs already stored keep their time. A later Configure with a changed section overrides this
// text.
void SchedulerService::SetNextRunTime(std::string text) {
  std::lock_guard lock(mu_);
  nextRunTime_ = std::move(text);
}

}  // namespace plovet::sim
