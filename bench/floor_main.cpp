// bench-floor: the whole-service benchmark's helper (scripts/bench.sh drives it).
//   bench-floor scenario N FILE      writes the stand-in's scenario of N applications
//   bench-floor mapping              prints "<policy type> <unit base path>" per policy type
//   bench-floor run SOCKET DBFILE    the floor: one first synchronisation done minimally; prints
//                                    "applications=.. policies=.. requests=.. wall_s=.. cpu_s=.."
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/floor_client.h"
#include "bench/scenario_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: bench-floor scenario N FILE | mapping | run SOCKET DBFILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plovet::bench;
  const std::string command = argc > 1 ? argv[1] : "";
  ScenarioShape shape;
  if (command == "scenario" && argc == 4) {
    char* end = nullptr;
    shape.applications = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0') return Usage();
    std::ofstream out(argv[3]);
    out << ScenarioDocument(shape).dump() << "\n";
    return out.good() ? 0 : 1;
  }
  if (command == "mapping" && argc == 2) {
    for (const auto& type : PolicyTypes(shape)) std::printf("%s %s\n", type.c_str(), UnitUri(type).c_str());
    return 0;
  }
  if (command == "run" && argc == 4) {
    FloorOptions options;
    options.socket_path = argv[2];
    options.database_file = argv[3];
    options.policy_types = PolicyTypes(shape);
    auto result = RunFloor(options);
    if (!result) {
      std::fprintf(stderr, "bench-floor: %s\n", result.error().message().c_str());
      return 1;
    }
    std::printf("applications=%zu policies=%zu requests=%zu wall_s=%.3f cpu_s=%.3f\n", result->applications,
                result->policies, result->requests, result->wall_seconds, result->cpu_seconds);
    return 0;
  }
  return Usage();
}
