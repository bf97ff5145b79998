#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace plovet::sched {

// A prepared command: the program to run and its argument vector, the program name first
// (Args[0] is usually Path itself). No shell is involved.
struct Command {
  std::string Path{};
  std::vector<std::string> Args{};

  // The program path and the arguments after the program name, joined by single blanks.
  std::string String() const;
};

// Runs a command and gives its standard output, or the run error.
using CmdRunner = std::function<Result<std::string>(const Command&)>;

// The most standard output RunCommand keeps; a command that writes more is killed.
inline constexpr size_t kMaxCommandOutput = 4 << 20;

// Runs the command, waits for it to end and returns its standard output. The run error is
// "fork/exec PATH: <reason>" when the program did not start, "exit status N" for a non-zero exit,
// "signal: <name>" when a signal ended it, and "output of PATH exceeds N bytes" when it wrote more
// than `max_output` bytes (it is then killed). Standard input and standard error are /dev/null.
// Safe to call from several threads at once.
Result<std::string> RunCommand(const Command& command);
// As RunCommand, but a command still running `timeout` after it started is killed (SIGKILL) and
// reaped, and the run error is "PATH did not end within D" (D a duration text such as 1m0s).
Result<std::string> RunCommandWithin(const Command& command, plovet::Duration timeout);
Result<std::string> RunCommandLimited(const Command& command, size_t max_output,
                                      std::optional<plovet::Duration> timeout = std::nullopt);

}  // namespace plovet::sched
