#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "base/result.h"

namespace plovet::app {

// The command bodies, called after their flags are parsed. Each returns the exit status.
int VersionCommand(const AppContext& context);
int MigrateCommand(const std::string& config_flag, const std::vector<std::string>& positional,
                   const AppContext& context);
// `program_path` is the path by which the process was started (args[0]).
int RunCommand(const std::string& config_flag, const std::string& program_path, const AppContext& context);
int OnTimeCommand(const std::string& sched_id, const std::string& config_flag, const AppContext& context);

// The configuration file of `run` and `migrate`: the -config value, else AGENT_UNIT_CFG_DIR joined
// with plovet.yaml.
Result<std::string> ResolveConfigPath(const std::string& config_flag, const EnvLookup& env);

}  // namespace plovet::app
