/*
 * Talks to the service's local HTTP API: it builds route URLs from the configuration, reads the
 * record of the last steps and asks for a pull. Both requests stop before sending when no URL can
 * be built. Failures come back as error values and not as output, and those of the exchange or its
 * status name the URL, so a caller can show them as they are.
 */
#include "ctl/service_client.h"

#include <nlohmann/json.hpp>

namespace plovet::ctl {

namespace {

const Error& ErrPortUnknown() {
  static const Error err("the configured port is 0: the service listens on a port the system chose at start");
  return err;
}

std::optional<std::string> optionalText(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A missing, negative, fractional or non-numeric value counts as 0.
std::uint64_t count(const nlohmann::json& value) { return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0; }

}  // namespace

const LastStep& LastSteps::Of(const std::string& name) const {
  // Static, because the function returns a reference that must outlive the call.
  static const LastStep none;
  auto it = steps.find(name);
  return it == steps.end() ? none : it->second;
}

std::string RouteURL(const config::Config& config, const std::string& route) {
  if (config.Port == 0) return "";
  std::string host = config.Address.empty() ? "127.0.0.1" : config.Address;
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(config.Port) + config.BaseURL + route;
}

Result<LastSteps> ParseLastSteps(const std::string& body) {
  // With exceptions turned off, a malformed body yields a discarded value, which fails the object
  // test below.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("steps") || !doc["steps"].is_object()) {
    return Fail(Error("the service's last steps are not readable"));
  }
  LastSteps out;
  out.sequence = count(doc.value("sequence", nlohmann::json()));
  for (const auto& [name, entry] : doc["steps"].items()) {
    // A step whose entry is not an object is left out, so Of returns the empty record for it.
    if (!entry.is_object()) continue;
    LastStep step;
    step.runs = count(entry.value("runs", nlohmann::json()));
    step.failures = count(entry.value("failures", nlohmann::json()));
    step.running = entry.value("running", false);
    step.lastRun = optionalText(entry.value("lastRun", nlohmann::json()));
    step.lastSuccess = optionalText(entry.value("lastSuccess", nlohmann::json()));
    // A missing or non-numeric duration stays unset, which keeps it apart from a run that took 0
    // seconds.
    if (const auto& d = entry.value("lastDurationSeconds", nlohmann::json()); d.is_number()) {
      step.lastDurationSeconds = d.get<double>();
    }
    step.lastError = optionalText(entry.value("lastError", nlohmann::json()));
    step.lastStartSequence = count(entry.value("lastStartSequence", nlohmann::json()));
    step.lastEndSequence = count(entry.value("lastEndSequence", nlohmann::json()));
    out.steps[name] = std::move(step);
  }
  return out;
}

Result<LastSteps> FetchLastSteps(const config::Config& config, ipc::HttpClient& http) {
  const std::string url = RouteURL(config, "/steps");
  if (url.empty()) return Fail(ErrPortUnknown());
  auto reply = http.Do(ipc::HttpRequest{"GET", url, {}, ""});
  if (!reply) return Fail(Error("asking " + url + ": " + reply.error().message()));
  if (reply->status != 200) return Fail(Error(url + " answered " + std::to_string(reply->status)));
  return ParseLastSteps(reply->body);
}

Error RequestSync(const config::Config& config, ipc::HttpClient& http) {
  const std::string url = RouteURL(config, "/applications/sync");
  if (url.empty()) return ErrPortUnknown();
  auto reply = http.Do(ipc::HttpRequest{"PUT", url, {}, ""});
  if (!reply) return Error("asking " + url + ": " + reply.error().message());
  switch (reply->status) {
    // A default Error stands for success.
    case 204: return {};
    case 503: return Error(url + " answered 503: the service waits for the agent's registration");
    case 403: return Error(url + " answered 403: this user may not ask the service for a pull");
    default: return Error(url + " answered " + std::to_string(reply->status));
  }
}

}  // namespace plovet::ctl
