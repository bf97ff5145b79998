/*
 * Picks an executor by exact policy type, while the router's own operations go to Default and
 * report an error when it is null.
 */
#include "sched/router.h"

namespace plovet::sched {

namespace {
const Error& ErrNoDefaultScheduler() {
  // Built on first use, which C++ makes thread-safe; callers return copies.
  static const Error err("no default scheduler");
  return err;
}
}  // namespace

std::shared_ptr<SchedulerObject> Router::GetScheduler(const std::string& policyType) const {
  auto it = Executors.find(policyType);
  // An entry holding null is returned as null, without falling back to Default.
  return it != Executors.end() ? it->second : Default;
}

Error Router::Cancel(const std::string& id) {
  if (!Default) return ErrNoDefaultScheduler();
  return Default->Cancel(id);
}

Result<std::optional<model::Schedule>> Router::Exec(const UniversalSchedule& schedule, const std::string& id,
                                                    const model::Application& application) {
  if (!Default) return Fail(ErrNoDefaultScheduler());
  return Default->Exec(schedule, id, application);
}

Result<std::string> Router::GetNextRunTime(const std::string& id) {
  if (!Default) return Fail(ErrNoDefaultScheduler());
  return Default->GetNextRunTime(id);
}

}  // namespace plovet::sched
