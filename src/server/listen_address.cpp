#include "server/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace plovet::server {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

bool IsIPv6(const std::string& host) {
  in6_addr addr{};
  return inet_pton(AF_INET6, host.c_str(), &addr) == 1;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;  // another host name: it may name any interface
}

}  // namespace

ListenAddress ListenAddress::FromConfigured(const std::string& address) {
  std::string host = address;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Tested after the brackets are gone, so "[]" also becomes loopback.
  if (host.empty()) host = kLoopback;
  return ListenAddress{host, IsLoopback(host)};
}

std::string ListenAddress::Published(int port) const {
  const std::string shown = IsIPv6(host) ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

void ListenAddress::WarnIfExposed(const log::Logger& logger) const {
  if (loopback) return;
  logger.Warn("The local API listens on " + host +
                  ", which is not a loopback address: other hosts can reach it, and it serves them only "
                  "when localApiAllowRemote is set",
              {log::Str("address", host)});
}

}  // namespace plovet::server
