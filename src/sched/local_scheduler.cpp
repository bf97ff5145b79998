/*
 * Carries out scheduler operations by running the schedule manager tool and reading what it
 * prints. Exec, Cancel, GetNextRunTime and Dump all go through runKalvetCmd, which builds the
 * command line, logs the outcome and turns a failed run or a printed error into an Error. Exec
 * makes two such runs in a fixed order: it registers the task, then calls GetNextRunTime, since
 * the record it returns needs the time the tool computed. Each layer wraps the error from below
 * with its own context.
 */
#include "sched/local_scheduler.h"

#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "sched/callback_path.h"
#include "sched/kalvet_command.h"

namespace plovet::sched {
namespace {

// The tool prints this on a refused command, whatever its exit status.
constexpr std::string_view kToolError = "Error: ";
// How much of the tool's error line an error carries.
constexpr size_t kMaxToolErrorText = 512;

// By default the JSON library throws on invalid UTF-8 when dumping; the replace handler
// substitutes such bytes, so an odd argument cannot make logging throw.
std::string ArgsJson(const std::vector<std::string>& argv) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& a : argv) list.push_back(a);
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The tool's own error line, from "Error: " to the end of its line, as the cause of a refusal.
std::string ToolErrorText(const std::string& out) {
  // The caller must already have found kToolError in the output: with no match, substr would get
  // npos as its start and throw.
  size_t at = out.find(kToolError);
  size_t end = out.find('\n', at);
  std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (line.size() > kMaxToolErrorText) line = line.substr(0, kMaxToolErrorText) + "...";
  return line;
}

}  // namespace

LocalScheduler::LocalScheduler(std::shared_ptr<const log::Logger> logger, std::string OnTimeUri,
                               std::string configPath, CmdRunner cmdRunner, LocationLoader locationLoader,
                               std::string kalvet_path, std::string program_path)
    : OnTimeUri(std::move(OnTimeUri)),
      logger(std::move(logger)),
      configPath(std::move(configPath)),
      cmdRunner(cmdRunner ? std::move(cmdRunner) : CmdRunner(RunCommand)),
      locationLoader(locationLoader ? std::move(locationLoader) : LocationLoader(LoadLocation)),
      kalvetPath(std::move(kalvet_path)),
      programPath(std::move(program_path)) {}

std::shared_ptr<LocalScheduler> NewLocalScheduler(std::shared_ptr<const log::Logger> logger, std::string OnTimeUri,
                                                  std::string configPath, CmdRunner cmdRunner,
                                                  LocationLoader locationLoader, std::string kalvet_path,
                                                  std::string program_path) {
  // The logger is copied, not moved, because it is used again below. OnTimeUri has been moved from
  // by then, so the log line reads it from the new object.
  auto scheduler =
      std::make_shared<LocalScheduler>(logger, std::move(OnTimeUri), std::move(configPath), std::move(cmdRunner),
                                       std::move(locationLoader), std::move(kalvet_path), std::move(program_path));
  logger->Info("Initialized scheduler", {log::Str("URI", scheduler->OnTimeUri)});
  return scheduler;
}

Result<std::string> LocalScheduler::runKalvetCmd(const std::vector<std::string>& args) const {
  Command command;
  command.Path = kalvetPath;
  command.Args.reserve(args.size() + 1);
  // By convention the first argument is the program itself; the tool's own arguments start after
  // it.
  command.Args.push_back(kalvetPath);
  command.Args.insert(command.Args.end(), args.begin(), args.end());

  auto out = cmdRunner(command);
  if (!out) {
    logger->Info("Failed to execute",
                 {log::Str("cmd", command.Path), log::Json("args", ArgsJson(command.Args)), log::Err(out.error())});
    return Fail(Error::Wrap("failed to execute " + command.String() + ": " + out.error().message(), out.error()));
  }
  // A run that succeeded may still hold a refusal, so the output is searched as well. The log gets
  // the whole output, the returned error only the tool's error line.
  if (out->find(kToolError) != std::string::npos) {
    logger->Info("Failed to execute",
                 {log::Str("cmd", command.Path), log::Json("args", ArgsJson(command.Args)), log::Str("out", *out)});
    return Fail(Error("failed to execute " + command.String() + ": " + ToolErrorText(*out)));
  }
  logger->Info("Executed successfully", {log::Str("cmd", command.Path), log::Json("args", ArgsJson(command.Args))});
  return out;
}

Result<std::optional<model::Schedule>> LocalScheduler::Exec(const UniversalSchedule& schedule, const std::string& id,
                                                            const model::Application& application) {
  // Checked before anything runs, because the id is pasted as plain text into the command string
  // below.
  if (!FitsOnCommandLine(id)) return Fail(Error("schedule id " + Quote(id) + " cannot be put on a command line"));
  // Handed over as the single value of execCmd. For the id T0-1 and the program /usr/bin/plovet it
  // starts "/usr/bin/plovet onTime -schedID T0-1 -config ".
  const std::string exec_cmd = programPath + " onTime -schedID " + id + " -config " + configPath;

  // Validation lets through only answers with at least one document; only the first is used.
  std::vector<Schedule> documents = schedule.GetV1();
  if (documents.empty()) return Fail(Error("no schedules to execute for app=" + application.ID));
  auto args = RegistrationArgs(documents.front(), id, exec_cmd);
  if (!args) return Fail(args.error());
  if (auto out = runKalvetCmd(*args); !out) return Fail(out.error());

  // Works only after the registration has succeeded, as it looks the task up by the same id.
  auto next = GetNextRunTime(id);
  if (!next) {
    // The task stays registered with the tool; the caller keeps no record of it.
    return Fail(Error::Wrap(
        "failed to get nextRunTime for app=" + application.ID + " (" + next.error().message() + ")", next.error()));
  }
  logger->Info("Put into scheduler", {log::Str("application", application.ID), log::Str("id", id)});
  model::Schedule record;
  record.ID = id;
  record.ApplicationID = application.ID;
  record.ContextID = application.ContextID;
  record.PolicyID = application.PolicyID;
  record.NextRunTime = *next;
  return record;
}

Error LocalScheduler::Cancel(const std::string& id) {
  auto out = runKalvetCmd({"task", "guid", id, "task", "delete"});
  return out ? Error() : out.error();
}

Result<std::string> LocalScheduler::GetNextRunTime(const std::string& id) {
  const std::vector<std::string> args = {"task", "guid", id, "get", "task"};
  auto out = runKalvetCmd(args);
  if (!out) {
    // runKalvetCmd does not hand back the command it built, so it is put together again for the
    // message.
    Command command{kalvetPath, {kalvetPath}};
    command.Args.insert(command.Args.end(), args.begin(), args.end());
    return Fail(Error::Wrap("failed to run kalvet command cmd=" + command.String() + " (" + out.error().message() + ")",
                            out.error()));
  }
  auto text = FindNextTryText(*out);
  // The tool answered, but no line holds a usable marker. This is an error to the caller, so Exec
  // fails too in that case.
  if (!text) {
    logger->Warn("Schedule has no next run time", {log::Str("schedule_id", id)});
    return Fail(Error("schedule " + id + " has no next run time"));
  }
  auto zone = locationLoader("Local");
  // A loader may succeed and still return a null pointer. Turning that into a failure lets the
  // next branch handle both cases and keeps **zone below from dereferencing null.
  if (zone && *zone == nullptr) zone = Fail(Error("no time zone"));
  if (!zone) {
    return Fail(Error::Wrap("failed to load 'Local' location to parse time (" + zone.error().message() + ")",
                            zone.error()));
  }
  auto when = ParseNextTry(*text, **zone);
  if (!when) {
    return Fail(Error::Wrap("failed to parse nextRunTime " + *text + " (" + when.error().message() + ")",
                            when.error()));
  }
  // The tool's local time leaves here with its offset: "10.05.2024 14:30:00" in a zone two hours
  // ahead of UTC becomes "2024-05-10T14:30:00+02:00".
  return FormatRFC3339(*when);
}

Result<std::string> LocalScheduler::Dump() { return runKalvetCmd({"get", "report"}); }

}  // namespace plovet::sched
