/*
 * Builds the health URL from the configuration and turns one GET on it into a ServiceCheck.
 * CheckService calls HealthURL first and sends nothing when that answers an empty string.
 */
#include "ctl/health_check.h"

namespace plovet::ctl {

std::string HealthURL(const config::Config& config) {
  if (config.Port == 0) return "";
  std::string host = config.Address.empty() ? "127.0.0.1" : config.Address;
  // A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]", while an
  // address already in brackets stays as it is.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(config.Port) + config.BaseURL + "/healthz";
}

ServiceCheck CheckService(const config::Config& config, ipc::HttpClient& http) {
  ServiceCheck check;
  check.url = HealthURL(config);
  if (check.url.empty()) {
    check.detail = "the configured port is 0: the service listens on a port the system chose at start";
    return check;
  }
  auto reply = http.Do(ipc::HttpRequest{"GET", check.url, {}, ""});
  if (!reply) {
    check.state = ServiceState::Down;
    check.detail = reply.error().message();
  } else if (reply->status != 200) {
    check.state = ServiceState::Down;
    check.detail = "answered " + std::to_string(reply->status);
  } else {
    check.state = ServiceState::Up;
  }
  return check;
}

}  // namespace plovet::ctl
