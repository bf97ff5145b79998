#include <string>
#include <vector>

#include "manager/manager.h"

namespace plovet::manager {

// A run on demand of an application whose tasks still run would start them a second time.
Result<bool> Manager::tasksForAppExist(const model::Application& application) {
  Result<std::vector<model::Task>> tasks = storage->GetTasksForApp(application.ID);
  if (!tasks) {
    return Fail(Error("failed to get tasks for app " + application.ID + " from storage: " + tasks.error().message()));
  }
  return !tasks->empty();
}

}  // namespace plovet::manager
