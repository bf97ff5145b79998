/*
 * Treats each use of a JSON task file as one locked step. Update takes an exclusive flock on a
 * companion lock file, loads the list with Read, hands it to the caller's function and calls Write
 * only if that function reports a change and no error. Tasks are stored as the pairs from
 * TaskSettings and rebuilt through ApplySetting, so a value that ApplySetting refuses also fails
 * the load. Read and Write take no lock themselves and rely on Update holding it.
 */
#include "sim/kalvet/task_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace plovet::kalvetsim {
namespace {

// Reads errno, so it must be called straight after the failed system call.
Error SystemError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// Closes a descriptor (and so drops its lock) on every path out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// A write may accept only part of the data, so the loop continues from `done`; a call interrupted
// by a signal is repeated.
Error WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("write: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

Error TaskStore::Update(const Change& change) const {
  std::error_code ec;
  auto dir = std::filesystem::path(path_).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return Error("cannot create " + dir.string() + ": " + ec.message());

  // The lock needs its own file: Write renames a new file over the data file, and a lock on the
  // old one would no longer keep others out.
  const std::string lock_path = path_ + ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return SystemError("cannot open", lock_path);
  FdCloser closer(lock_fd);
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return SystemError("cannot lock", lock_path);
  }

  auto tasks = Read();
  if (!tasks) return tasks.error();
  bool changed = false;
  // An error here skips Write, so edits already made to the in-memory list are dropped.
  if (Error err = change(*tasks, changed)) return err;
  return changed ? Write(*tasks) : Error();
}

Result<std::vector<KalvetTask>> TaskStore::Read() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // A store that does not exist yet counts as an empty list, which lets the first Update create
    // it.
    if (!std::filesystem::exists(path_)) return std::vector<KalvetTask>{};
    return Fail(SystemError("cannot read", path_));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto corrupt = [&](const std::string& why) { return Fail(Error("task store " + path_ + " is corrupt: " + why)); };
  // With the last argument false, bad syntax gives a discarded value instead of an exception.
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("tasks") || !doc["tasks"].is_array()) {
    return corrupt("not a task list");
  }
  std::vector<KalvetTask> tasks;
  for (const auto& item : doc["tasks"]) {
    if (!item.is_array()) return corrupt("a task is not a list of settings");
    KalvetTask task;
    for (const auto& pair : item) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return corrupt("a setting is not a pair of texts");
      }
      if (Error err = ApplySetting(task, pair[0].get<std::string>(), pair[1].get<std::string>())) {
        return corrupt(err.message());
      }
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

Error TaskStore::Write(const std::vector<KalvetTask>& tasks) const {
  // One task per line, so the file reads well and diffs well.
  std::string data = "{\"tasks\": [";
  for (size_t i = 0; i < tasks.size(); ++i) {
    nlohmann::json settings = nlohmann::json::array();
    for (const auto& [key, value] : TaskSettings(tasks[i])) settings.push_back(nlohmann::json::array({key, value}));
    data += (i == 0 ? "\n  " : ",\n  ") + settings.dump();
  }
  data += "\n]}\n";

  // The lock is held, so one fixed name for the copy is enough.
  const std::string tmp = path_ + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("cannot create", tmp);
  Error err = WriteAll(fd, data);
  // The data must be on disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (!err && ::fsync(fd) != 0) err = SystemError("cannot sync", tmp);
  // The descriptor is closed even after an error, and the first error is the one kept.
  if (::close(fd) != 0 && !err) err = SystemError("cannot close", tmp);
  if (!err && ::rename(tmp.c_str(), path_.c_str()) != 0) err = SystemError("cannot replace", path_);
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace plovet::kalvetsim
