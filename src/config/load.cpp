#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "base/duration.h"
#include "base/pattern.h"
#include "base/quote.h"
#include "config/config.h"

namespace plovet::config {

namespace {

// System error texts as lower-case phrases ("no such file or directory").
std::string SystemErrorText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error("open " + path + ": " + SystemErrorText(errno)));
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
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Decoding of the parsed document into Config. Every failure names the line and the key.
class Decoder {
 public:
  Error Fault(const YAML::Node& node, std::string_view key, std::string_view what) const {
    return Error(fmt::format("yaml: line {}: {}: {}", node.Mark().line + 1, key, what));
  }

  static bool Absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

  Error String(const YAML::Node& node, std::string_view key, std::string& out) const {
    if (Absent(node)) return {};
    if (!node.IsScalar()) return Fault(node, key, "expected a text");
    out = node.Scalar();
    return {};
  }

  Error Int(const YAML::Node& node, std::string_view key, int& out) const {
    if (Absent(node)) return {};
    int value = 0;
    if (!node.IsScalar() || !YAML::convert<int>::decode(node, value)) {
      return Fault(node, key, "cannot read " + Describe(node) + " as an integer");
    }
    out = value;
    return {};
  }

  Error Bool(const YAML::Node& node, std::string_view key, bool& out) const {
    if (Absent(node)) return {};
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
      return Fault(node, key, "cannot read " + Describe(node) + " as a boolean");
    }
    out = value;
    return {};
  }

  Error Dur(const YAML::Node& node, std::string_view key, Duration& out) const {
    if (Absent(node)) return {};
    if (!node.IsScalar()) return Fault(node, key, "cannot read " + Describe(node) + " as a duration");
    auto parsed = ParseDuration(node.Scalar());
    if (!parsed) return Fault(node, key, parsed.error().message());
    out = *parsed;
    return {};
  }

  // A duration text, or a whole number of nanoseconds when written as a plain number.
  Error DurOrNanos(const YAML::Node& node, std::string_view key, Duration& out) const {
    if (node.IsScalar() && node.Tag() != "!") {
      int64_t nanos = 0;
      if (YAML::convert<int64_t>::decode(node, nanos) && IsPlainInteger(node.Scalar())) {
        out = Duration{nanos};
        return {};
      }
    }
    if (Absent(node)) {
      out = Duration{0};
      return {};
    }
    return Dur(node, key, out);
  }

  template <class T, class F>
  Error List(const YAML::Node& node, std::string_view key, std::vector<T>& out, F element) const {
    if (Absent(node)) return {};
    if (!node.IsSequence()) return Fault(node, key, "expected a list");
    out.clear();
    for (const auto& item : node) {
      T value{};
      if (Error err = element(item, value)) return err;
      out.push_back(std::move(value));
    }
    return {};
  }

  Error Strings(const YAML::Node& node, std::string_view key, std::vector<std::string>& out) const {
    return List(node, key, out, [&](const YAML::Node& n, std::string& v) { return String(n, key, v); });
  }

  Error Map(const YAML::Node& node, std::string_view key) const {
    if (Absent(node) || node.IsMap()) return {};
    return Fault(node, key, "expected a mapping");
  }

 private:
  static std::string Describe(const YAML::Node& node) {
    if (node.IsScalar()) return Quote(node.Scalar());
    if (node.IsSequence()) return "a list";
    return "a mapping";
  }

  static bool IsPlainInteger(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
  }
};

struct Decoded {
  Config config;
  bool retryable_codes_present = false;
};

Error DecodeLog(const Decoder& d, const YAML::Node& node, LogConfig& log) {
  if (Error err = d.Map(node, "log")) return err;
  if (Decoder::Absent(node)) return {};
  if (Error err = d.String(node["type"], "log.type", log.Type)) return err;
  if (Error err = d.String(node["level"], "log.level", log.Level)) return err;
  if (Error err = d.String(node["format"], "log.format", log.Format)) return err;
  if (Error err = d.String(node["fileName"], "log.fileName", log.Filename)) return err;
  if (Error err = d.Int(node["maxSize"], "log.maxSize", log.MaxSize)) return err;
  if (Error err = d.Int(node["maxAge"], "log.maxAge", log.MaxAge)) return err;
  if (Error err = d.Int(node["maxBackups"], "log.maxBackups", log.MaxBackups)) return err;
  return d.Bool(node["compress"], "log.compress", log.Compress);
}

Error DecodePOLMClient(const Decoder& d, const YAML::Node& node, Decoded& out) {
  if (Error err = d.Map(node, "polmClient")) return err;
  if (Decoder::Absent(node)) return {};
  POLMClient& c = out.config.POLMClient;
  if (Error err = d.Int(node["maxRetryCount"], "polmClient.maxRetryCount", c.MaxRetryCount)) return err;
  if (Error err = d.Dur(node["backoffInterval"], "polmClient.backoffInterval", c.BackoffInterval)) return err;
  if (Error err = d.Bool(node["forceCloudPOLM"], "polmClient.forceCloudPOLM", c.ForceCloudPOLM)) return err;
  const YAML::Node codes = node["retryableCodes"];
  out.retryable_codes_present = !Decoder::Absent(codes);
  return d.List(codes, "polmClient.retryableCodes", c.RetryableCodes,
                [&](const YAML::Node& n, int& v) { return d.Int(n, "polmClient.retryableCodes", v); });
}

Error DecodeUnitClient(const Decoder& d, const YAML::Node& node, UnitClient& c) {
  if (Error err = d.Map(node, "unitClient")) return err;
  if (Decoder::Absent(node)) return {};
  if (Error err = d.Int(node["maxRetryCount"], "unitClient.maxRetryCount", c.MaxRetryCount)) return err;
  return d.Dur(node["backoffInterval"], "unitClient.backoffInterval", c.BackoffInterval);
}

Error DecodeDeployBackoff(const Decoder& d, const YAML::Node& node, DeployBackoff& b) {
  if (Error err = d.Map(node, "deployBackoff")) return err;
  if (Decoder::Absent(node)) return {};
  if (Error err = d.Dur(node["initialInterval"], "deployBackoff.initialInterval", b.InitialInterval)) return err;
  return d.Dur(node["ceiling"], "deployBackoff.ceiling", b.Ceiling);
}

Error DecodePolicyMapping(const Decoder& d, const YAML::Node& node, PolicyMapping& mapping) {
  if (Error err = d.Map(node, "policyMapping")) return err;
  if (Decoder::Absent(node)) return {};
  std::set<std::string> seen;
  for (const auto& pair : node) {
    if (!pair.first.IsScalar()) return d.Fault(pair.first, "policyMapping", "a policy type must be a text");
    PolicyMappingEntry entry;
    entry.Pattern = pair.first.Scalar();
    if (!seen.insert(entry.Pattern).second) {
      return d.Fault(pair.first, "policyMapping", "policy type " + Quote(entry.Pattern) + " is mapped twice");
    }
    const std::string key = "policyMapping." + entry.Pattern;
    Error err = d.List(pair.second, key, entry.Units, [&](const YAML::Node& n, ComponentUri& unit) {
      if (Error e = d.Map(n, key)) return e;
      if (Decoder::Absent(n)) return Error();
      if (Error e = d.String(n["uri"], key + ".uri", unit.Uri)) return e;
      return d.Bool(n["optional"], key + ".optional", unit.Optional);
    });
    if (err) return err;
    mapping.push_back(std::move(entry));
  }
  return {};
}

Result<Decoded> Decode(const YAML::Node& root) {
  Decoded out;
  if (Decoder::Absent(root)) return out;  // an empty file configures nothing
  const Decoder d;
  if (!root.IsMap()) return Fail(d.Fault(root, "configuration", "expected a mapping at the top level"));
  Config& c = out.config;
  Error err;
  auto step = [&err](Error e) {
    if (!err) err = std::move(e);
  };
  step(d.String(root["unitName"], "unitName", c.UnitName));
  step(d.String(root["address"], "address", c.Address));
  step(d.Int(root["port"], "port", c.Port));
  step(d.String(root["baseUrl"], "baseUrl", c.BaseURL));
  step(d.String(root["databaseFile"], "databaseFile", c.DatabaseFile));
  step(DecodeLog(d, root["log"], c.Log));
  step(d.Bool(root["gardixEnabled"], "gardixEnabled", c.GardixEnabled));
  step(d.List(root["syncBackoffIntervals"], "syncBackoffIntervals", c.SyncBackoffIntervals,
              [&](const YAML::Node& n, Duration& v) { return d.DurOrNanos(n, "syncBackoffIntervals", v); }));
  step(d.Dur(root["pullInterval"], "pullInterval", c.PullInterval));
  step(d.Dur(root["pushInterval"], "pushInterval", c.PushInterval));
  step(d.Dur(root["reportInterval"], "reportInterval", c.ReportInterval));
  step(d.Dur(root["delayToRevoke"], "delayToRevoke", c.DelayToRevoke));
  step(d.Dur(root["metricCollectingInterval"], "metricCollectingInterval", c.MetricCollectingInterval));
  step(d.Dur(root["unitRequestTimeout"], "unitRequestTimeout", c.UnitRequestTimeout));
  step(d.Dur(root["serviceRequestTimeout"], "serviceRequestTimeout", c.ServiceRequestTimeout));
  step(DecodePOLMClient(d, root["polmClient"], out));
  step(DecodeUnitClient(d, root["unitClient"], c.UnitClient));
  step(DecodeDeployBackoff(d, root["deployBackoff"], c.DeployBackoff));
  step(DecodePolicyMapping(d, root["policyMapping"], c.PolicyMapping));
  step(d.Strings(root["schedulePolicies"], "schedulePolicies", c.SchedulePolicies));
  step(d.Strings(root["reportPolicies"], "reportPolicies", c.ReportPolicies));
  step(d.Strings(root["singleTryPolicies"], "singleTryPolicies", c.SingleTryPolicies));
  step(d.String(root["orvaneSocket"], "orvaneSocket", c.OrvaneSocket));
  step(d.String(root["kalvetPath"], "kalvetPath", c.KalvetPath));
  step(d.Dur(root["kalvetTimeout"], "kalvetTimeout", c.KalvetTimeout));
  // Metrics.
  step(d.String(root["metricsTextfile"], "metricsTextfile", c.MetricsTextfile));
  // Local API.
  step(d.Strings(root["localApiUsers"], "localApiUsers", c.LocalApiUsers));
  step(d.Bool(root["localApiAllowRemote"], "localApiAllowRemote", c.LocalApiAllowRemote));
  // Pacing against the policy manager.
  step(d.Dur(root["pullSplay"], "pullSplay", c.PullSplay));
  step(d.Bool(root["retryJitter"], "retryJitter", c.RetryJitter));
  step(d.Bool(root["honorRetryAfter"], "honorRetryAfter", c.HonorRetryAfter));
  // The local history.
  step(d.Int(root["historyMaxEvents"], "historyMaxEvents", c.HistoryMaxEvents));
  step(d.Dur(root["historyMaxAge"], "historyMaxAge", c.HistoryMaxAge));
  if (err) return Fail(err);
  return out;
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
  if (matched) return {};
  return Error::Wrap("invalid pattern for policy type (" + matched.error().message() + ")", matched.error());
}

Error CheckPolicyTypePatterns(const Config& c) {
  for (const auto& pattern : c.SchedulePolicies) {
    if (Error err = CheckPattern(pattern)) return Error::Wrap("invalid schedulePolicy (" + err.message() + ")", err);
  }
  for (const auto& entry : c.PolicyMapping) {
    if (Error err = CheckPattern(entry.Pattern)) return Error::Wrap("invalid policyMap (" + err.message() + ")", err);
  }
  return {};
}

}  // namespace

Result<Config> Load(const std::string& path, const EnvLookup& env) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Fail(Error("Config file " + Quote(path) + " not found"));
  }

  auto data = ReadWholeFile(path);
  if (!data) {
    return Fail(Error::Wrap("Config file " + Quote(path) + " could not be read. " + data.error().message(),
                            data.error()));
  }

  Result<Decoded> decoded = Fail(Error());
  try {
    decoded = Decode(YAML::Load(*data));
  } catch (const YAML::Exception& e) {
    decoded = Fail(Error(e.what()));
  }
  if (!decoded) {
    return Fail(Error::Wrap("Config file " + Quote(path) + " could not be parsed. " + decoded.error().message(),
                            decoded.error()));
  }

  FillDefaults(*decoded);
  Config config = std::move(decoded->config);
  config.Log.Filename = GetLogFilepath(config.UnitName, env);
  config.ConfigPath = path;

  if (Error err = CheckPolicyTypePatterns(config)) {
    return Fail(Error::Wrap("invalid policy type patterns in config " + err.message(), err));
  }
  return config;
}

}  // namespace plovet::config
