/*
 * Keeps issued client secrets and live tokens in memory under one mutex, so that a token is
 * granted only for a known client and stays valid until all are expired.
 */
#include "sim/identity.h"

#include <random>

namespace plovet::sim {

// Writes two hex digits per byte, so 16 bytes give 32 characters; 0xa7 becomes "a7".
std::string IdentityProvider::RandomText(size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = device() & 0xff;
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

IdentityProvider::Credentials IdentityProvider::IssueClient(const std::string& unit) {
  std::lock_guard lock(mu_);
  // Tokens share this counter, so two clients of one unit still get different ids.
  Credentials creds{unit + "-" + std::to_string(++counter_), RandomText(16)};
  secrets_[creds.client_id] = creds.client_secret;
  return creds;
}

std::optional<std::string> IdentityProvider::IssueToken(const std::string& client_id, const std::string& client_secret) {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(client_id);
  if (it == secrets_.end() || it->second != client_secret) return std::nullopt;
  std::string token = "tok-" + std::to_string(++counter_) + "-" + RandomText(12);
  tokens_.insert(token);
  return token;
}

bool IdentityProvider::IsValidBearer(const std::string& authorization) const {
  constexpr std::string_view kPrefix = "Bearer ";
  if (!authorization.starts_with(kPrefix)) return false;
  std::lock_guard lock(mu_);
  return tokens_.count(authorization.substr(kPrefix.size())) > 0;
}

void IdentityProvider::ExpireAll() {
  std::lock_guard lock(mu_);
  // The client secrets stay, so a client can fetch a new token with its old credentials.
  tokens_.clear();
}

}  // namespace plovet::sim
