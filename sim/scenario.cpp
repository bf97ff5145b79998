#include "sim/scenario.h"

#include <algorithm>
#include <cctype>

namespace plovet::sim {

namespace {

Json DefaultStatus() {
  return Json{{"version", "4.2.0"},
              {"build", "118"},
              {"runtime", "linux/amd64"},
              {"uptime", "1h0m0s"},
              {"startTime", "2026-01-01T00:00:00Z"},
              {"location", "/opt/quarlex/var/run/orvane/orvane.sock"},
              {"pid", 4242},
              {"state", "running"}};
}

Json DefaultIdentity() {
  return Json{{"id", "7f3c2a10-5b7e-4d2a-9c11-0a1b2c3d4e5f"}, {"resourceId", "agent-resource-1"}, {"oauth2ClientId", "agent"}};
}

Json DefaultEnvironment() {
  return Json{{"agent",
               {{"homeDirectory", "/opt/quarlex"},
                {"workingDirectory", "/opt/quarlex/var/lib/orvane"},
                {"logDirectory", "/opt/quarlex/var/log"},
                {"tempDirectory", "/tmp"},
                {"configPath", "/opt/quarlex/etc/orvane.yaml"},
                {"ipcPath", "/opt/quarlex/var/run/orvane/orvane.sock"},
                {"proxy", Json::object()}}}};
}

// Keys of `patch` override those of `base` (one level).
Json Overlay(Json base, const Json& patch) {
  // A nested object is replaced whole: an "env" patch whose "agent" holds only "logDirectory"
  // loses the other default directories.
  for (auto it = patch.begin(); it != patch.end(); ++it) base[it.key()] = it.value();
  return base;
}

Result<Json> ObjectPart(const Json& document, const char* key, Json fallback) {
  // An explicit null counts as absent and gives the defaults, while any other value that is not an
  // object is an error.
  if (!document.contains(key) || document[key].is_null()) return fallback;
  if (!document[key].is_object()) return Fail(Error(std::string("scenario: \"") + key + "\" must be an object"));
  return Overlay(std::move(fallback), document[key]);
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

Json DefaultUnitRecord(const std::string& name) {
  return Json{{"name", name},
              {"external", false},
              {"onDemandStart", false},
              {"impersonated", false},
              {"disabled", false},
              {"state", "running"},
              {"standby", false},
              {"routes", nullptr},
              {"healthcheck", {{"timeout", 0}, {"interval", 0}, {"maxFailures", 0}, {"endpoint", ""}}},
              {"uptime", 0},
              {"user", {{"name", ""}, {"id", ""}}}};
}

// The record for None has no "origin" key, unlike the other two. It also serves as the base for a
// registration given as an object.
Json RegistrationRecord(RegistrationMode mode) {
  switch (mode) {
    case RegistrationMode::Cloud:
      return Json{{"cloud", true},
                  {"origin", "cloud"},
                  {"server", "https://cloud.quarlex.test"},
                  {"tenantId", "tenant-1"},
                  {"emergencyUpdateURL", "https://updates.quarlex.test"}};
    case RegistrationMode::Server:
      return Json{{"cloud", false},
                  {"origin", "server"},
                  {"server", "mgmt.quarlex.test:443"},
                  {"tenantId", "tenant-1"},
                  {"emergencyUpdateURL", ""}};
    case RegistrationMode::None:
      break;
  }
  return Json{{"cloud", false}, {"server", ""}, {"tenantId", ""}, {"emergencyUpdateURL", ""}};
}

bool Fault::Matches(const std::string& request_method, const std::string& request_path) const {
  if (!method.empty() && Lower(method) != Lower(request_method)) return false;
  if (!path.empty() && path.back() == '*') return request_path.starts_with(std::string_view(path).substr(0, path.size() - 1));
  return path == request_path;
}

Result<Fault> Fault::FromJson(const Json& json) {
  if (!json.is_object()) return Fail(Error("scenario: a fault must be an object"));
  Fault fault;
  try {
    fault.path = json.value("path", "");
    if (fault.path.empty()) return Fail(Error("scenario: a fault needs a \"path\""));
    fault.method = json.value("method", "");
    if (json.contains("status")) fault.status = json["status"].get<int>();
    if (json.contains("body")) fault.body = json["body"].is_string() ? json["body"].get<std::string>() : json["body"].dump();
    fault.delay = std::chrono::milliseconds(json.value("delayMs", 0));
    fault.drop = json.value("drop", false);
    fault.network_unavailable = json.value("networkUnavailable", false);
    fault.times = json.value("times", 0);
    if (json.contains("headers")) {
      for (const auto& [name, value] : json["headers"].items()) AddHeader(fault.headers, name, value.get<std::string>());
    }
  } catch (const std::exception& e) {
    return Fail(Error(std::string("scenario: bad fault: ") + e.what()));
  }
  if (fault.times < 0) return Fail(Error("scenario: a fault's \"times\" must not be negative"));
  if (fault.delay < Duration::zero()) return Fail(Error("scenario: a fault's \"delayMs\" must not be negative"));
  return fault;
}

Result<Scenario> Scenario::FromJson(const Json& document) {
  if (!document.is_null() && !document.is_object()) return Fail(Error("scenario: the document must be a JSON object"));
  // A null document is read as an empty object, which yields a scenario made of defaults alone.
  Json doc = document.is_null() ? Json::object() : document;
  Scenario scenario;
  try {
    Json agent = doc.contains("agent") && !doc["agent"].is_null() ? doc["agent"] : Json::object();
    if (!agent.is_object()) return Fail(Error("scenario: \"agent\" must be an object"));
    auto status = ObjectPart(agent, "status", DefaultStatus());
    if (!status) return Fail(status.error());
    auto identity = ObjectPart(agent, "identity", DefaultIdentity());
    if (!identity) return Fail(identity.error());
    auto environment = ObjectPart(agent, "env", DefaultEnvironment());
    if (!environment) return Fail(environment.error());
    scenario.status = *status;
    scenario.identity = *identity;
    scenario.environment = *environment;

    // Only an absent key means "cloud". An explicit null is neither a text nor an object, so it
    // ends in the error below, unlike a null "agent".
    const Json registration = doc.value("registration", Json("cloud"));
    if (registration.is_string()) {
      std::string mode = registration.get<std::string>();
      if (mode == "cloud") scenario.registration = RegistrationRecord(RegistrationMode::Cloud);
      else if (mode == "server") scenario.registration = RegistrationRecord(RegistrationMode::Server);
      else if (mode == "none") scenario.registration = RegistrationRecord(RegistrationMode::None);
      else return Fail(Error("scenario: unknown registration \"" + mode + "\" (cloud, server, none or a record)"));
    } else if (registration.is_object()) {
      // Keys not given stay as in the unregistered record: {"cloud": true} leaves server and
      // tenantId empty and sets no origin.
      scenario.registration = Overlay(RegistrationRecord(RegistrationMode::None), registration);
    } else {
      return Fail(Error("scenario: \"registration\" must be a text or an object"));
    }

    // If "tokens" is present without "expiresIn" the value is 3600. A "tokens" that is not an
    // object makes value() throw, which the catch below reports.
    if (doc.contains("tokens")) scenario.token_expires_in = doc["tokens"].value("expiresIn", int64_t{3600});

    if (doc.contains("units")) {
      if (!doc["units"].is_object()) return Fail(Error("scenario: \"units\" must be an object"));
      for (auto it = doc["units"].begin(); it != doc["units"].end(); ++it) {
        if (!it.value().is_object()) return Fail(Error("scenario: unit \"" + it.key() + "\" must be an object"));
        // The unit is stored under its key, which is also its default name. A "name" in the given
        // record changes the record but not the key.
        scenario.units[it.key()] = Overlay(DefaultUnitRecord(it.key()), it.value());
      }
    }

    if (doc.contains("localApi")) {
      const Json& local = doc["localApi"];
      if (!local.is_object()) return Fail(Error("scenario: \"localApi\" must be an object"));
      // The present value is passed as the fallback, so a document that sets only "prefixes" keeps
      // the default unit.
      scenario.local_api.unit = local.value("unit", scenario.local_api.unit);
      if (local.contains("prefixes")) scenario.local_api.prefixes = local["prefixes"].get<std::vector<std::string>>();
    }

    if (doc.contains("faults")) {
      if (!doc["faults"].is_array()) return Fail(Error("scenario: \"faults\" must be a list"));
      for (const Json& item : doc["faults"]) {
        auto fault = Fault::FromJson(item);
        if (!fault) return Fail(fault.error());
        // Faults keep the order of the document, and one bad entry refuses the whole scenario.
        scenario.faults.push_back(*fault);
      }
    }

    if (doc.contains("services")) {
      if (!doc["services"].is_object()) return Fail(Error("scenario: \"services\" must be an object"));
      // Sections are taken over unchecked here, since each service judges its own when it is
      // configured.
      scenario.services = doc["services"];
    }
  } catch (const std::exception& e) {
    return Fail(Error(std::string("scenario: ") + e.what()));
  }
  return scenario;
}

// Takes the document by value, so the caller's copy stays as it was when a patch is refused.
Result<Json> MergeScenarioDocument(Json document, const Json& patch) {
  if (!patch.is_object()) return Fail(Error("scenario: a patch must be a JSON object"));
  if (document.is_null()) document = Json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    // Services merge one level deeper than other keys, so a patch can change one service and keep
    // the rest. With {"a": 1, "b": 2} stored, a patch of {"b": 3} gives {"a": 1, "b": 3}. The
    // section of a named service is still replaced whole.
    if (it.key() == "services" && it.value().is_object()) {
      Json services = document.contains("services") && document["services"].is_object() ? document["services"] : Json::object();
      for (auto s = it.value().begin(); s != it.value().end(); ++s) services[s.key()] = s.value();
      document["services"] = services;
    } else {
      // Other keys are replaced outright: a patch with an empty "faults" list removes the earlier
      // faults rather than adding none to them. A null is stored as null and does not erase the
      // key.
      document[it.key()] = it.value();
    }
  }
  return document;
}

}  // namespace plovet::sim
