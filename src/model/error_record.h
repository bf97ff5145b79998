#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace plovet::errors {

// Domain names the area that raised an error ("units", "polm", ...).
using Domain = std::string;

// KBLinkInfo points to a knowledge-base article; every member is left out of the JSON form when empty.
struct KBLinkInfo {
  std::string LineTag{};
  std::string SerCode{};
  std::string Version{};
  std::string Build{};
  std::string Product{};
  std::string Os{};

  friend bool operator==(const KBLinkInfo&, const KBLinkInfo&) = default;
};

// Error is the structured error record exchanged with POLM and the component units and kept as an
// application's last deployment error: a domain, a code, free context and debug values (the
// human-readable message lives in Debug["msg"]) and an optional knowledge-base link.
// An empty Context or Debug map is the same as an absent one. A plain value; not synchronised.
struct Error {
  ::plovet::errors::Domain Domain{};
  std::string Code{};
  std::map<std::string, nlohmann::json> Context{};
  std::optional<KBLinkInfo> KbLink{};
  std::map<std::string, nlohmann::json> Debug{};

  // The error text "<domain>:<code>" (Go's Error() of the record; a C++ member cannot share the
  // record's name).
  std::string Text() const;

  void SetMessage(std::string_view message);
  // Debug["msg"] when it is a text, else "".
  std::string GetMessage() const;
  void AddContext(const std::string& key, nlohmann::json value);
  void AddDebugInfo(const std::string& key, nlohmann::json value);

  // The JSON form: keys domain, code, reason (the code again), context, kbLink, debug; the last
  // three left out when empty or absent. Fails only for a value JSON cannot hold (NaN, infinity).
  Result<std::string> MarshalJSON() const;

  friend bool operator==(const struct Error&, const struct Error&) = default;
};

// Reads an Error from its JSON form; "reason" and unknown keys are ignored. Numbers inside context
// and debug values are read as floating-point numbers.
Result<Error> ErrorFromJSON(std::string_view text);

}  // namespace plovet::errors
