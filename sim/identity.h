#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace plovet::sim {

// IdentityProvider issues client credentials and bearer tokens the way the agent core's /idp
// endpoints do, and tells whether a bearer text is currently valid. Expiring makes every token
// issued so far invalid at once. Safe for concurrent use.
class IdentityProvider {
 public:
  struct Credentials {
    std::string client_id;
    std::string client_secret;
  };

  // New credentials for a unit.
  Credentials IssueClient(const std::string& unit);
  // A new access token, or nothing when the credentials are unknown.
  std::optional<std::string> IssueToken(const std::string& client_id, const std::string& client_secret);
  // True for "Bearer <token>" with a token that is issued and not expired.
  bool IsValidBearer(const std::string& authorization) const;
  void ExpireAll();

 private:
  std::string RandomText(size_t bytes);

  mutable std::mutex mu_;
  uint64_t counter_ = 0;
  std::map<std::string, std::string> secrets_;  // client id -> secret
  std::set<std::string> tokens_;
};

}  // namespace plovet::sim
