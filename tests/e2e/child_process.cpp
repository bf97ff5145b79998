/*
 * Runs a program for a test and follows it until it is reaped. The constructor builds the
 * environment and spawns the child; WaitExit or the destructor reaps it. Once WaitExit has stored
 * status_, neither Signal nor the destructor uses pid_ again, because the system may give that
 * number to another process.
 */
#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace plovet::e2e {

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env,
                           const std::string& output_file) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Skipped names are added below from extra_env, so the child finds one value for each of them.
    if (!extra_env.contains(name)) env_texts.push_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_texts.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Pointers are taken only once env_texts is complete, since a growing vector may move its
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Must follow the open, so that standard error lands in the file too.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The child starts with no signal blocked, whatever the test's threads block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the spawn would ignore the mask set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  Eventually(
      [&] {
        int status = 0;
        // WNOHANG returns 0 while the child runs, which leaves status_ empty; a limit of 0 ms
        // gives exactly one such look.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
      },
      limit);
  return status_;
}

}  // namespace plovet::e2e
