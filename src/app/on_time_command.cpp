#include "app/commands.h"
#include "base/uuid.h"
#include "config/config.h"
#include "log/new_logger.h"

namespace plovet::app {

int OnTimeCommand(const std::string& sched_id, const std::string& config_flag, const AppContext& context) {
  std::ostream& out = context.out;
  // The schedule tool always passes -config; there is no environment fallback here.
  if (config_flag.empty()) {
    context.err << "No -config provided for onTime command, exiting\n";
    return 1;
  }
  auto config = config::Load(config_flag, context.env);
  if (!config) {
    out << "Error read config file " << config_flag << ": " << config.error().message();
    return 1;
  }
  auto logger = log::NewLogger(config->Log, config->UnitName, context.clock);
  if (!logger) {
    out << "Error creating logger: " << logger.error().message();
    return 1;
  }
  (*logger)->Info("Plovet started with onTime command", {log::Str("sched_id", sched_id)});
  auto id = Uuid::Parse(sched_id);
  if (!id) {
    (*logger)->Error("Expected valid UUID as schedID", {log::Str("received_value", sched_id), log::Err(id.error())});
    return 1;
  }
  // Calling the running service back goes through orvane, which this build cannot reach yet.
  context.err << "onTime: the service is not available in this build yet\n";
  return 1;
}

}  // namespace plovet::app
