/*
 * Carries out one command of the tool against the task list. RunKalvetCli runs Execute inside the
 * store's Update, and Execute works on a copy of one task, writing it back to the list only after
 * the last operation was accepted. Answers are buffered at both levels, so a refusal or a store
 * failure prints only its error line. A fire operation merely hands back the split command, which
 * RunKalvetCli launches once Update has returned.
 */
#include "sim/kalvet/kalvet_cli.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "sim/kalvet/command_line.h"
#include "sim/kalvet/next_run.h"

namespace plovet::kalvetsim {
namespace {

// A refusal of the command, as opposed to a failure of the store.
struct Refusal {
  std::string message;
};

// Gives an empty string when NextRun finds no run, so the caller can append the result as it is.
std::string NextTryLine(const KalvetTask& task, const LocalDateTime& now) {
  auto next = NextRun(task, now);
  return next ? "Next try: " + FormatNextTry(*next) + "\n" : std::string();
}

void DescribeTask(const KalvetTask& task, const LocalDateTime& now, std::ostream& out) {
  out << "Task " << task.guid << "\n";
  for (const auto& [key, value] : TaskSettings(task)) {
    if (key != "guid") out << "  " << key << ": " << value << "\n";
  }
  out << NextTryLine(task, now);
}

void Report(const std::vector<KalvetTask>& tasks, const LocalDateTime& now, std::ostream& out) {
  if (tasks.empty()) out << "No tasks\n";
  for (const auto& task : tasks) {
    auto next = NextRun(task, now);
    out << task.guid << " type=" << (task.type.empty() ? "-" : task.type)
        << " enabled=" << (task.enabled ? "on" : "off") << " next=" << (next ? FormatNextTry(*next) : "-")
        << " execCmd=" << task.execCmd << "\n";
  }
}

// Starts at one past the task count and moves on while the name is taken: with T1 and T3 stored it
// tries T3 first and returns T4.
std::string FreshGuid(const std::vector<KalvetTask>& tasks) {
  for (size_t n = tasks.size() + 1;; ++n) {
    std::string guid = "T" + std::to_string(n);
    if (std::none_of(tasks.begin(), tasks.end(), [&](const KalvetTask& t) { return t.guid == guid; })) return guid;
  }
}

// Applies the command to the tasks; on a refusal the tasks are left as they were.
std::optional<Refusal> Execute(const std::vector<std::string>& args, std::vector<KalvetTask>& tasks,
                               const LocalDateTime& now, std::ostream& out, bool& changed,
                               std::optional<std::vector<std::string>>& to_fire) {
  auto refuse = [](std::string message) { return std::optional<Refusal>(Refusal{std::move(message)}); };
  if (args == std::vector<std::string>{"get", "report"}) {
    Report(tasks, now, out);
    return std::nullopt;
  }
  if (args.size() < 2 || args[0] != "task") return refuse("unknown command, expected \"task\" or \"get report\"");

  // Working copy that the operations change; the list itself stays untouched until the loop has
  // accepted them all.
  KalvetTask task;
  std::optional<size_t> index;  // where the task is stored; none for a new one
  size_t pos = 2;
  if (args[1] == "new") {
    task.guid = FreshGuid(tasks);
  } else if (args[1] == "guid") {
    if (args.size() < 3) return refuse("task guid needs an ID");
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const KalvetTask& t) { return t.guid == args[2]; });
    if (it == tasks.end()) return refuse("no such task " + args[2]);
    index = static_cast<size_t>(it - tasks.begin());
    task = *it;
    pos = 3;
  } else {
    return refuse("unknown task command \"" + args[1] + "\"");
  }

  // A new task counts as modified from the start, so "task new" without any setting still stores
  // one.
  bool deleted = false, modified = args[1] == "new";
  std::ostringstream answer;
  while (pos < args.size()) {
    if (deleted) return refuse("task " + task.guid + " is deleted; nothing may follow");
    const std::string& op = args[pos];
    if (op == "set") {
      if (pos + 2 >= args.size()) return refuse("set needs a name and a value");
      const std::string& key = args[pos + 1];
      const std::string& value = args[pos + 2];
      if (key == "guid" && value != task.guid &&
          std::any_of(tasks.begin(), tasks.end(), [&](const KalvetTask& t) { return t.guid == value; })) {
        return refuse("task " + value + " already exists");
      }
      if (Error err = ApplySetting(task, key, value)) return refuse(err.message());
      modified = true;
      pos += 3;
    } else if (op == "get" && pos + 1 < args.size() && args[pos + 1] == "task") {
      // Shows the working copy, so settings made earlier in the same command already appear.
      DescribeTask(task, now, answer);
      pos += 2;
    } else if (op == "task" && pos + 1 < args.size() && args[pos + 1] == "delete") {
      if (!index) return refuse("a new task cannot be deleted");
      deleted = true;
      pos += 2;
    } else if (op == "fire") {
      if (task.execCmd.empty()) return refuse("task " + task.guid + " has no execCmd");
      // Split now rather than at launch, so a malformed execCmd refuses the command before
      // anything is stored.
      auto argv = SplitCommandLine(task.execCmd);
      if (!argv) return refuse("task " + task.guid + ": " + argv.error().message());
      to_fire = std::move(*argv);
      pos += 1;
    } else {
      return refuse("unknown operation \"" + op + "\"");
    }
  }

  if (deleted) {
    // The index is still valid, since nothing has altered the list after the lookup. Deletion
    // takes precedence over settings made earlier in the command.
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(*index));
    answer << "Deleted task " << task.guid << "\n";
    changed = true;
  } else if (modified) {
    if (index) {
      tasks[*index] = task;
    } else {
      tasks.push_back(task);
      answer << "Created task " << task.guid << "\n";
    }
    changed = true;
  }
  out << answer.str();
  return std::nullopt;
}

}  // namespace

int RunKalvetCli(const std::vector<std::string>& args, const TaskStore& store, const LocalDateTime& now,
                 const Launcher& launch, std::ostream& out) {
  std::ostringstream answer;
  std::optional<Refusal> refusal;
  std::optional<std::vector<std::string>> to_fire;
  std::string fired_guid = args.size() >= 3 ? args[2] : std::string();
  Error err = store.Update([&](std::vector<KalvetTask>& tasks, bool& changed) {
    refusal = Execute(args, tasks, now, answer, changed, to_fire);
    // A refusal is not reported as a store error; it travels in `refusal`, which keeps the exit
    // status at 0 instead of 1.
    return Error();
  });
  if (err) {
    out << "Error: " << err.message() << "\n";
    return 1;
  }
  // Must come before the launch: to_fire may already be filled by a fire that preceded the refused
  // operation.
  if (refusal) {
    out << "Error: " << refusal->message << "\n";
    return 0;
  }
  out << answer.str();
  if (to_fire) {
    // Changes are already stored here, so a failed launch or a nonzero exit status only adds an
    // error line and undoes nothing.
    auto status = launch(*to_fire);
    if (!status) {
      out << "Error: cannot run task " << fired_guid << ": " << status.error().message() << "\n";
    } else if (*status != 0) {
      out << "Error: task " << fired_guid << " command ended with exit status " << *status << "\n";
    } else {
      out << "Fired task " << fired_guid << "\n";
    }
  }
  return 0;
}

}  // namespace plovet::kalvetsim
