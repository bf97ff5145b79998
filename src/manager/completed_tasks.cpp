#include <string>
#include <vector>

#include "manager/go_format.h"
#include "manager/manager.h"

namespace plovet::manager {

// Forgets the recorded tasks that the task manager reports completed. Tasks that never complete
// stay recorded and are asked about again on every pull.
Error Manager::cleanupCompletedTasks() {
  Result<std::vector<model::Task>> tasks = storage->ListTasks();
  if (!tasks) {
    logger->Error("failed to get tasks from db", {log::Err(tasks.error())});
    return Error::Wrap("failed to get tasks from db (" + tasks.error().message() + ")", tasks.error());
  }
  std::vector<std::string> ids;
  for (const model::Task& task : *tasks) ids.push_back(task.ID);
  logger->Info("Task ids to monitor", {log::Json("tasks", JSONList(ids))});

  // Without a scheduling client no task can be found completed.
  Result<std::vector<std::string>> completed =
      schedClient != nullptr ? schedClient->PolicyGetCompletedTasks(ids) : Result<std::vector<std::string>>{};
  if (!completed) {
    logger->Error("Failed to get a set of completed tasks",
                  {log::Err(completed.error()), log::Json("task_ids", JSONList(ids))});
    return Error::Wrap("failed to verify which of tasks are completed " + GoList(ids) + " " +
                           completed.error().message(),
                       completed.error());
  }
  logger->Info("Clearing completed task ids", {log::Json("tasks", JSONList(*completed))});
  for (const std::string& id : *completed) {
    if (Error err = storage->DeleteTask(id)) {
      logger->Error("failed to delete task fom db", {log::Str("task_id", id), log::Err(err)});
    }
  }
  return {};
}

}  // namespace plovet::manager
