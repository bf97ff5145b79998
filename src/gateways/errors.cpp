/*
 * Each error is a function-local static, so every call returns the same object.
 */
#include "gateways/errors.h"

namespace plovet::gateways {

const Error& ErrUnknownProxyRoute() {
  static const Error err("unknown proxy route");
  return err;
}

const Error& ErrDecodeJSON() {
  static const Error err("failed to decode json");
  return err;
}

}  // namespace plovet::gateways
