// kalvet-sim: the local schedule manager tool stand-in (see sim/README.md).
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "sim/kalvet/kalvet_cli.h"
#include "sim/kalvet/launch.h"

namespace {

using plovet::kalvetsim::LocalDateTime;

std::string DefaultStorePath() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / "kalvet-sim" / "tasks.json").string();
}

LocalDateTime LocalNow() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, so 124 and 4 become 2024 and 5.
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string store_path;
  if (const char* env = std::getenv("KALVET_SIM_STORE"); env != nullptr && *env != '\0') store_path = env;
  // Overrides the environment and is recognised only as the first argument; it is removed so that
  // the command starts at args[0].
  if (args.size() >= 2 && args[0] == "--store") {
    store_path = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (store_path.empty()) store_path = DefaultStorePath();

  LocalDateTime now = LocalNow();
  // Replaces the clock with a fixed time in the form FormatNextTry prints, such as 10.05.2024
  // 14:30:00. A bad value ends with 2, distinct from the 0 and 1 of RunKalvetCli, before the store
  // is used.
  if (const char* env = std::getenv("KALVET_SIM_NOW"); env != nullptr && *env != '\0') {
    auto fixed = plovet::kalvetsim::ParseNextTry(env);
    if (!fixed) {
      std::cerr << "kalvet-sim: KALVET_SIM_NOW: " << fixed.error().message() << "\n";
      return 2;
    }
    now = *fixed;
  }
  return plovet::kalvetsim::RunKalvetCli(args, plovet::kalvetsim::TaskStore(store_path), now,
                                         plovet::kalvetsim::LaunchAndWait, std::cout);
}
