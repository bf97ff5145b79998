/*
 * Builds an error record from a code and a message, under one fixed domain.
 */
#include "manager/deployment_error.h"

namespace plovet::manager {

errors::Error NewDeploymentError(const std::string& code, const std::string& message) {
  errors::Error record;
  record.Domain = "General";
  record.Code = code;
  record.SetMessage(message);
  return record;
}

}  // namespace plovet::manager
