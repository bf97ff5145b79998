/*
 * Builds a deployment error record with fixed domain and code, keeping the cause only as message
 * text.
 */
#include "manager/dependency_error.h"

namespace plovet::manager {

errors::Error DependencySyncError(const Error& cause) {
  errors::Error record;
  record.Domain = "General";
  record.Code = "ErrDependencySync";
  record.SetMessage("Failed to ensure dependecy creation err: " + cause.message());
  return record;
}

}  // namespace plovet::manager
