/*
 * Runs a program as a child process through posix_spawnp and blocks until it ends, mapping the
 * wait status to one number.
 */
#include "sim/kalvet/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace plovet::kalvetsim {

Result<int> LaunchAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error("empty command"));
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  // Returns the error number itself rather than setting errno.
  int rc = ::posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ);
  if (rc != 0) return Fail(Error(argv[0] + ": " + std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait while the child still runs, so EINTR just repeats it.
    if (errno != EINTR) return Fail(Error(std::string("waitpid: ") + std::strerror(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return Fail(Error("unexpected wait status " + std::to_string(status)));
}

}  // namespace plovet::kalvetsim
