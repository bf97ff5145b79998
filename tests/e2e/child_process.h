#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plovet::e2e {

// A program started by a test, with its standard output and error sent to a file. Killed (SIGKILL)
// and reaped on destruction if it still runs. Used from the test's thread.
class ChildProcess {
 public:
  // Starts `args[0]` with the arguments, the test's environment plus `extra_env`.
  ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env,
               const std::string& output_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal) const;
  // The wait status once it has ended, polled until `limit` passes; nothing while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls `done` every 20 ms until it is true or `limit` passes; returns its last answer.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit);

}  // namespace plovet::e2e

#include <thread>

namespace plovet::e2e {

template <class F>
bool Eventually(F done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace plovet::e2e
