#pragma once

#include <string>

#include "base/error.h"

namespace plovet::gateways::units {

// The answer of a component unit that refused or failed a deployment: its HTTP status and its body
// (bounded). Carried by the deployment's error beside its other details; found with
// err.As<UnitAnswer>().
struct UnitAnswer final : Error::Detail {
  int status = 0;
  std::string body;
};

// `err` unchanged in text and causes, carrying the unit's answer as well.
Error WithUnitAnswer(Error err, int status, std::string body);

}  // namespace plovet::gateways::units
