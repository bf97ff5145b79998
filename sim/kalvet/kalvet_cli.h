#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "sim/kalvet/task.h"
#include "sim/kalvet/task_store.h"

namespace plovet::kalvetsim {

// Runs a fired task's command (program and arguments, no shell) and gives its exit status.
using Launcher = std::function<Result<int>(const std::vector<std::string>& argv)>;

// Carries out one invocation of the schedule tool stand-in (the arguments after the program
// name) against the store, writing its answer to `out`:
//   get report
//   task new [set KEY VALUE]...
//   task guid ID [set KEY VALUE | get task | task delete | fire]...
// A refused command prints one line "Error: ..." and changes nothing; a task's changes are stored
// only when the whole command succeeds. `fire` runs the task's execCmd through `launch` after the
// store is released, so the fired command may call the tool itself. Returns the exit status: 0,
// also for a refused command (callers look for "Error: " in the output), and 1 when the store
// itself cannot be read or written.
int RunKalvetCli(const std::vector<std::string>& args, const TaskStore& store, const LocalDateTime& now,
                 const Launcher& launch, std::ostream& out);

}  // namespace plovet::kalvetsim
