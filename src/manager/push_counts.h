#pragma once

#include <array>
#include <cstdint>

namespace plovet::manager {

// How many deployments and revocations the push carried out, was refused (the unit answered 400)
// or failed otherwise, and how many applications it dropped without a unit, since the service started.
struct PushCounts {
  std::uint64_t deployed = 0;
  std::uint64_t deployRefused = 0;
  std::uint64_t deployFailed = 0;
  std::uint64_t revoked = 0;
  std::uint64_t revokeRefused = 0;
  std::uint64_t revokeFailed = 0;
  std::uint64_t dropped = 0;
};

// The counts' keys in the deployments document, in order; the service's writer, plovetctl's
// reader and its own output walk this one table.
struct PushCountField {
  const char* key;
  std::uint64_t PushCounts::*member;
};

inline constexpr std::array<PushCountField, 7> kPushCountFields = {{
    {"deployed", &PushCounts::deployed},
    {"deployRefused", &PushCounts::deployRefused},
    {"deployFailed", &PushCounts::deployFailed},
    {"revoked", &PushCounts::revoked},
    {"revokeRefused", &PushCounts::revokeRefused},
    {"revokeFailed", &PushCounts::revokeFailed},
    {"dropped", &PushCounts::dropped},
}};

}  // namespace plovet::manager
