#include "sched/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/duration.h"

extern char** environ;

namespace plovet::sched {
namespace {

// The C library's description of an error number, starting in lower case like other errors here.
std::string Describe(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string SignalName(int sig) {
  const char* descr = ::sigdescr_np(sig);
  std::string text = descr != nullptr ? descr : "signal " + std::to_string(sig);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Spawn attributes that give the child a clean signal state: nothing blocked, and the signals a
// service commonly blocks or ignores (SIGPIPE above all) back at their default action.
class CleanSignals {
 public:
  CleanSignals() {
    ::posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~CleanSignals() { ::posix_spawnattr_destroy(&attr_); }
  CleanSignals(const CleanSignals&) = delete;
  CleanSignals& operator=(const CleanSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Waits for the child, retrying on interruption; the raw wait status, or -1.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The end of a run's time limit on the steady clock, so a stepped wall clock cannot stretch it.
class Deadline {
 public:
  explicit Deadline(std::optional<plovet::Duration> limit)
      : end_(limit ? std::optional(std::chrono::steady_clock::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(*limit))
                   : std::nullopt) {}
  // Milliseconds left for poll: -1 without a limit, 0 once it has passed.
  int PollTimeout() const {
    if (!end_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
  }
  bool Passed() const { return end_ && std::chrono::steady_clock::now() >= *end_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

// Waits until `fd` is readable or the deadline passes; false when it passed first.
bool ReadableBefore(int fd, const Deadline& deadline) {
  for (;;) {
    if (deadline.Passed()) return false;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, deadline.PollTimeout());
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the read or wait report the failure
  }
}

// Waits until the child has ended (without reaping it) or the deadline passes; false when it
// passed first. A process descriptor is polled where the kernel has one; otherwise the child is
// looked at every few milliseconds.
bool EndsBefore(pid_t pid, const Deadline& deadline) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool ended = ReadableBefore(pidfd, deadline);
    ::close(pidfd);
    return ended;
  }
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) return true;
    if (info.si_pid == pid) return true;
    if (deadline.Passed()) return false;
    ::usleep(2000);
  }
}

}  // namespace

std::string Command::String() const {
  std::string text = Path;
  for (size_t i = 1; i < Args.size(); ++i) text += " " + Args[i];
  return text;
}

Result<std::string> RunCommand(const Command& command) { return RunCommandLimited(command, kMaxCommandOutput); }

Result<std::string> RunCommandWithin(const Command& command, plovet::Duration timeout) {
  return RunCommandLimited(command, kMaxCommandOutput, timeout);
}

Result<std::string> RunCommandLimited(const Command& command, size_t max_output,
                                      std::optional<plovet::Duration> timeout) {
  const Deadline deadline(timeout);
  const std::string start_error = "fork/exec " + command.Path + ": ";
  int fds[2];
  // Close-on-exec, so children started by other threads at the same time do not inherit them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error(start_error + Describe(errno)));
  const int read_fd = fds[0], write_fd = fds[1];

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  for (const auto& a : command.Args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(command.Path.c_str()));
  argv.push_back(nullptr);

  CleanSignals attr;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, command.Path.c_str(), actions.get(), attr.get(), argv.data(), environ);
  ::close(write_fd);
  if (rc != 0) {
    ::close(read_fd);
    return Fail(Error(start_error + Describe(rc)));
  }

  std::string output;
  bool too_much = false;
  bool too_long = false;
  char buf[16384];
  for (;;) {
    if (!ReadableBefore(read_fd, deadline)) {
      too_long = true;
      break;
    }
    ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() + static_cast<size_t>(n) > max_output) {
      too_much = true;
      ::kill(pid, SIGKILL);
      break;
    }
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(read_fd);
  // A child that closed its output may still hang: the deadline holds until it has ended.
  if (timeout && !too_much && !too_long && !EndsBefore(pid, deadline)) too_long = true;
  if (too_long) ::kill(pid, SIGKILL);

  int status = WaitFor(pid);
  if (too_long) return Fail(Error(command.Path + " did not end within " + FormatDuration(*timeout)));
  if (too_much) {
    return Fail(Error("output of " + command.Path + " exceeds " + std::to_string(max_output) + " bytes"));
  }
  if (status < 0) return Fail(Error("wait: " + Describe(errno)));
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return output;
    return Fail(Error("exit status " + std::to_string(WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) return Fail(Error("signal: " + SignalName(WTERMSIG(status))));
  return Fail(Error("unexpected wait status " + std::to_string(status)));
}

}  // namespace plovet::sched
