// The configuration file loader, fed through a scratch file. A loaded configuration has its
// defaults filled, names the path it came from, and holds only valid policy-type patterns.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/pattern.h"
#include "config/config.h"
#include "fuzz/fuzz_support.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

// One scratch file per fuzzing process, rewritten for every input.
struct ScratchFile {
  std::string path;
  int fd = -1;

  ScratchFile() {
    // Memory-backed /dev/shm when there is one: file system calls are much of each run's cost.
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(dir) + "/plovet-config-fuzz-XXXXXX";
    fd = ::mkstemp(path.data());
    Require(fd >= 0, "a scratch file can be created");
  }
  ~ScratchFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }

  void Fill(const uint8_t* data, size_t size) {
    Require(::ftruncate(fd, 0) == 0, "the scratch file can be emptied");
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      Require(n > 0, "the scratch file can be written");
      done += static_cast<size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file;
  file.Fill(data, size);
  auto loaded = config::Load(file.path, [](std::string_view) { return std::string("/var/log/plovet"); });
  if (!loaded) {
    Require(loaded.error().message().starts_with("Config file \"" + file.path + "\" could not be parsed. ") ||
                loaded.error().message().starts_with("invalid policy type patterns in config "),
            "a rejected file is reported as unparsable or as holding a bad pattern");
    return 0;
  }
  const config::Config& c = *loaded;
  Require(c.ConfigPath == file.path, "the configuration names its file");
  Require(c.Log.Filename.ends_with(".log"), "the log file is named after the unit");
  Require(c.UnitRequestTimeout.count() != 0 && c.POLMClient.MaxRetryCount > 0 &&
              c.POLMClient.BackoffInterval.count() != 0 && c.UnitClient.BackoffInterval.count() != 0 &&
              c.DeployBackoff.InitialInterval.count() != 0 && c.DeployBackoff.Ceiling.count() != 0 &&
              !c.OrvaneSocket.empty() && !c.KalvetPath.empty(),
          "defaults fill every unset setting");
  for (const auto& pattern : c.SchedulePolicies) Require(MatchPattern(pattern, "x").has_value(), "valid pattern");
  for (const auto& entry : c.PolicyMapping) Require(MatchPattern(entry.Pattern, "x").has_value(), "valid pattern");
  const auto intervals = c.DeployBackoff.Intervals();
  Require(!intervals.empty() && intervals.size() <= 64, "the deployment backoff is a short, non-empty list");
  Require(intervals.back() == c.DeployBackoff.Ceiling, "the deployment backoff ends at its ceiling");
  return 0;
}
