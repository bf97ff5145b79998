#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <yaml-cpp/yaml.h>

#include "base/duration.h"
#include "base/pattern.h"
#include "base/quote.h"
#include "config/config.h"
#include "config/decoder.h"
#include "config/fields.h"
#include "config/inspect.h"

namespace plovet::config {

namespace {

// System error texts as lower-case phrases ("no such file or directory").
std::string SystemErrorText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// How the file is read: by the service, or by the operator's check, which must not wait for a
// writer that never comes.
struct ReadOptions {
  // Only a regular file (or a directory, which fails to read as it does for the service) is read:
  // a FIFO or a device could keep the reader waiting or feed it without end.
  bool regularFileOnly = false;
  // The keys that the service ignores are looked for.
  bool findIgnoredKeys = false;
};

// The most bytes of a configuration file: a few kilobytes in practice; a larger file is a mistake
// (a log, a database, /dev/zero) whose parse would take seconds and gigabytes.
constexpr size_t kMaxFileBytes = 1 << 20;

Result<std::string> ReadWholeFile(const std::string& path, const ReadOptions& options) {
  const int flags = O_RDONLY | O_CLOEXEC | (options.regularFileOnly ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Fail(Error("open " + path + ": " + SystemErrorText(errno)));
  if (options.regularFileOnly) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return Fail(Error("stat " + path + ": " + SystemErrorText(err)));
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Fail(Error("read " + path + ": not a regular file"));
    }
  }
  std::string data;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(Error("read " + path + ": " + SystemErrorText(err)));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      return Fail(Error("read " + path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes"));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

void FillDefaults(Decoded& decoded) {
  using namespace std::chrono_literals;
  Config& c = decoded.config;
  if (c.UnitRequestTimeout == 0s) c.UnitRequestTimeout = 15s;
  if (c.ServiceRequestTimeout <= 0s) c.ServiceRequestTimeout = 60s;
  if (c.POLMClient.MaxRetryCount <= 0) c.POLMClient.MaxRetryCount = 5;
  if (c.POLMClient.BackoffInterval == 0s) c.POLMClient.BackoffInterval = 1s;
  if (!decoded.retryable_codes_present) c.POLMClient.RetryableCodes = {409, 522};
  if (c.UnitClient.BackoffInterval == 0s) c.UnitClient.BackoffInterval = 2s;
  if (c.DeployBackoff.InitialInterval == 0s) c.DeployBackoff.InitialInterval = 2s;
  if (c.DeployBackoff.Ceiling == 0s) c.DeployBackoff.Ceiling = 32s;
  if (c.OrvaneSocket.empty()) c.OrvaneSocket = kDefaultOrvaneSocket;
  if (c.KalvetPath.empty()) c.KalvetPath = kDefaultKalvetPath;
  // A run of the tool without a usable limit would hang its caller for as long as the tool does.
  if (c.KalvetTimeout <= 0s) c.KalvetTimeout = 60s;
  if (c.HistoryMaxEvents <= 0) c.HistoryMaxEvents = 10000;
  if (c.HistoryMaxAge <= 0s) c.HistoryMaxAge = 2160h;
}

// A pattern is valid when matching it reports no syntax error; the match itself does not matter.
Error CheckPattern(const std::string& pattern) {
  auto matched = MatchPattern(pattern, "arbitrary string");
  // This tests the Result, not the answer it holds, so a valid pattern that does not match is
  // accepted.
  if (matched) return {};
  return Error::Wrap("invalid pattern for policy type (" + matched.error().message() + ")", matched.error());
}

// A malformed pattern as Load reports it.
Error PatternFault(const Error& err) {
  return Error::Wrap("invalid policy type patterns in config " + err.message(), err);
}

Inspection Read(const std::string& path, const EnvLookup& env, const ReadOptions& options) {
  Inspection inspection;
  auto fail = [&inspection](Error err) {
    inspection.errors.push_back(std::move(err));
    return std::move(inspection);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return fail(Error("Config file " + Quote(path) + " not found"));
  }

  auto data = ReadWholeFile(path, options);
  if (!data) {
    return fail(Error::Wrap("Config file " + Quote(path) + " could not be read. " + data.error().message(),
                            data.error()));
  }
  auto unparsed = [&path](const Error& cause) {
    return Error::Wrap("Config file " + Quote(path) + " could not be parsed. " + cause.message(), cause);
  };

  YAML::Node root;
  try {
    root = YAML::Load(*data);
  } catch (const YAML::Exception& e) {
    return fail(unparsed(Error(e.what())));
  }
  // An empty file configures nothing.
  if (!Decoder::Absent(root) && !root.IsMap()) {
    return fail(unparsed(Decoder().Fault(root, "configuration", "expected a mapping at the top level")));
  }
  inspection.parsed = true;

  Decoded decoded;
  if (!Decoder::Absent(root)) {
    try {
      for (FieldError& fault : DecodeFields(root, decoded)) {
        inspection.errors.push_back(unparsed(fault.error));
        inspection.faultyKeys.push_back(std::move(fault.key));
      }
      if (options.findIgnoredKeys) inspection.ignoredKeys = FindIgnoredKeys(root);
    } catch (const YAML::Exception& e) {
      inspection.parsed = false;
      inspection.errors.clear();
      return fail(unparsed(Error(e.what())));
    }
  }
  FillDefaults(decoded);
  inspection.config = std::move(decoded.config);
  Config& config = inspection.config;
  config.Log.Filename = GetLogFilepath(config.UnitName, env);
  config.ConfigPath = path;

  for (const auto& pattern : config.SchedulePolicies) {
    if (Error err = CheckPattern(pattern)) {
      inspection.errors.push_back(PatternFault(Error::Wrap("invalid schedulePolicy (" + err.message() + ")", err)));
      inspection.faultyKeys.push_back("schedulePolicies");
    }
  }
  for (const auto& entry : config.PolicyMapping) {
    if (Error err = CheckPattern(entry.Pattern)) {
      inspection.errors.push_back(PatternFault(Error::Wrap("invalid policyMap (" + err.message() + ")", err)));
      inspection.faultyKeys.push_back("policyMapping." + entry.Pattern);
    }
  }
  return inspection;
}

}  // namespace

Inspection Inspect(const std::string& path, const EnvLookup& env) {
  return Read(path, env, {.regularFileOnly = true, .findIgnoredKeys = true});
}

bool Inspection::Faulty(std::string_view key) const {
  for (const std::string& faulty : faultyKeys) {
    if (faulty == key || (faulty.size() > key.size() && faulty.starts_with(key) && faulty[key.size()] == '.')) {
      return true;
    }
  }
  return false;
}

Result<Config> Load(const std::string& path, const EnvLookup& env) {
  Inspection inspection = Read(path, env, {});
  if (!inspection.errors.empty()) return Fail(inspection.errors.front());
  return std::move(inspection.config);
}

}  // namespace plovet::config
