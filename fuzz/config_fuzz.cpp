// The configuration file loader, fed through a scratch file. A loaded configuration has its
// defaults filled, names the path it came from, and holds only valid policy-type patterns. The
// operator's inspection of the same file agrees with the loader, and names each ignored key with
// its line and, when it names one, a key that the loader knows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/pattern.h"
#include "config/config.h"
#include "config/inspect.h"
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
  const EnvLookup env = [](std::string_view) { return std::string("/var/log/plovet"); };
  auto loaded = config::Load(file.path, env);
  const config::Inspection inspection = config::Inspect(file.path, env);
  Require(inspection.errors.empty() == loaded.has_value(), "the inspection finds a fault exactly when loading fails");
  Require(loaded || inspection.errors.front().message() == loaded.error().message(),
          "loading fails with the inspection's first fault");
  Require(inspection.parsed || inspection.errors.size() == 1, "an unparsable file is one fault");
  static const std::vector<std::string> known = config::KnownKeys();
  for (const config::IgnoredKey& ignored : inspection.ignoredKeys) {
    Require(ignored.line > 0, "an ignored key has its line");
    Require(ignored.firstLine == 0 || (ignored.firstLine <= ignored.line && ignored.nearest.empty()),
            "a repeated key comes after the one that is read");
    bool knownNearest = ignored.nearest.empty();
    for (const std::string& key : known) {
      const size_t star = key.find(".*.");
      knownNearest = knownNearest || key == ignored.nearest ||
                     (star != std::string::npos && ignored.nearest.starts_with(key.substr(0, star + 1)) &&
                      ignored.nearest.ends_with(key.substr(star + 2)));
    }
    Require(knownNearest, "the key an ignored key likely meant is a known key");
  }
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
