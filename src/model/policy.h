#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rfc3339.h"

namespace plovet::model {

// Dependency is an external object a policy depends on (a stored credential, a script).
// JSON keys: "namespace", "path", "tenantId", "timestamp" (RFC 3339), "role" (left out when empty).
struct Dependency {
  std::string Namespace{};
  std::string Path{};
  std::string TenantID{};
  Time Timestamp{};
  std::string Role{};

  // The JSON form, keys in the order above.
  std::string MarshalJSON() const;

  friend bool operator==(const Dependency&, const Dependency&) = default;
};

// Policy is a policy document with the fields the system acts on. A plain value; not synchronised.
struct Policy {
  std::string ID{};
  std::string Type{};
  std::string JSON{};
  std::vector<std::string> LSFeatures{};
  bool Enabled = false;
  std::vector<Dependency> Dependencies{};

  // Compares the two documents through the fields that matter for a redeployment (see policy.cpp);
  // a document that does not parse is an error.
  Result<bool> Equal(const Policy& other) const;

  friend bool operator==(const Policy&, const Policy&) = default;
};

// Parses a policy document; on failure the parser's error (nothing else is returned).
Result<Policy> NewPolicyFromJSON(std::string_view document);

// Decodes one dependency object (path is the member path used in type errors).
Result<Dependency> DependencyFromJSON(std::string_view document);

}  // namespace plovet::model
