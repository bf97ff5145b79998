#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sim/kalvet/task.h"

namespace plovet::kalvetsim {

// TaskStore keeps the stand-in's tasks in one JSON file. Each access holds an exclusive lock on
// the companion file PATH.lock, and a change replaces the file by renaming a fully written copy
// over it, so concurrent invocations (processes or threads, each with its own TaskStore) neither
// lose tasks nor read a half-written file.
class TaskStore {
 public:
  explicit TaskStore(std::string path) : path_(std::move(path)) {}

  // Runs `change` on the stored tasks under the lock. When it returns no error and sets
  // `changed`, the tasks are written back before the lock is released.
  using Change = std::function<Error(std::vector<KalvetTask>& tasks, bool& changed)>;
  Error Update(const Change& change) const;

  const std::string& path() const { return path_; }

 private:
  Result<std::vector<KalvetTask>> Read() const;
  Error Write(const std::vector<KalvetTask>& tasks) const;

  std::string path_;
};

}  // namespace plovet::kalvetsim
