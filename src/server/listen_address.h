#pragma once

#include <string>

#include "log/logger.h"

namespace plovet::server {

// ListenAddress is where the local API listens, worked out from the configured `address`. The API
// trusts only local users that it can identify, so an empty address means the loopback address
// rather than every interface; any other address is taken as configured.
struct ListenAddress {
  // The host the socket binds: 127.0.0.1 for an empty address, else the configured host (an IPv6
  // address without brackets).
  std::string host;
  // Whether only this machine can reach the socket (a loopback IP address or "localhost").
  bool loopback = false;

  static ListenAddress FromConfigured(const std::string& address);
  // The address published to the agent core, host and port: "127.0.0.1:8080", "[::1]:8080".
  std::string Published(int port) const;
  // Logs a warning naming the address when other hosts may reach the API; nothing otherwise.
  void WarnIfExposed(const log::Logger& logger) const;
};

}  // namespace plovet::server
