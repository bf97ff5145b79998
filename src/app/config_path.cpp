/*
 * Picks the configuration path without checking that the file exists, so a wrong path shows up
 * only when the configuration is loaded.
 */
#include "app/commands.h"
#include "base/path.h"

namespace plovet::app {

Result<std::string> ResolveConfigPath(const std::string& config_flag, const EnvLookup& env) {
  if (!config_flag.empty()) return config_flag;
  const std::string dir = env("AGENT_UNIT_CFG_DIR");
  if (dir.empty()) {
    return Fail(Error("Failed to get config location. Environment variable AGENT_UNIT_CFG_DIR is empty"));
  }
  return JoinPath({dir, "plovet.yaml"});
}

}  // namespace plovet::app
