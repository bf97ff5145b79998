#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "log/logger.h"
#include "model/application.h"
#include "model/schedule.h"
#include "sched/run_command.h"
#include "sched/scheduler_object.h"
#include "sched/time_zone.h"
#include "sched/universal_schedule.h"

namespace plovet::sched {

// LocalScheduler executes version 1 schedules as tasks of the local schedule manager tool: it
// registers each schedule as a task whose firing runs this program's onTime command, asks the
// tool for a task's next run time and deletes tasks. It keeps no state of its own (the tasks live
// in the tool); each operation runs its own child process, so it may be used from several threads
// at once.
class LocalScheduler final : public SchedulerObject {
 public:
  // `kalvet_path` is the tool (the configuration's kalvetPath); `program_path` is the path by
  // which this process was started (its first command-line argument), the program the tool
  // starts when a task fires.
  LocalScheduler(std::shared_ptr<const log::Logger> logger, std::string OnTimeUri, std::string configPath,
                 CmdRunner cmdRunner, LocationLoader locationLoader, std::string kalvet_path,
                 std::string program_path);

  Error Cancel(const std::string& id) override;
  Result<std::optional<model::Schedule>> Exec(const UniversalSchedule& schedule, const std::string& id,
                                              const model::Application& application) override;
  Result<std::string> GetNextRunTime(const std::string& id) override;
  // The tool's report of every task it holds.
  Result<std::string> Dump();

  const std::string OnTimeUri;

 private:
  Result<std::string> runKalvetCmd(const std::vector<std::string>& args) const;

  std::shared_ptr<const log::Logger> logger;
  std::string configPath;
  CmdRunner cmdRunner;
  LocationLoader locationLoader;
  std::string kalvetPath;
  std::string programPath;
};

// Builds the scheduler and logs "Initialized scheduler". An empty `cmdRunner` runs commands with
// RunCommand; an empty `locationLoader` loads zones with LoadLocation.
std::shared_ptr<LocalScheduler> NewLocalScheduler(std::shared_ptr<const log::Logger> logger, std::string OnTimeUri,
                                                  std::string configPath, CmdRunner cmdRunner,
                                                  LocationLoader locationLoader, std::string kalvet_path,
                                                  std::string program_path);

}  // namespace plovet::sched
