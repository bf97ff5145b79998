#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/heap_optional.h"
#include "base/result.h"
#include "base/rfc3339.h"
#include "model/error_record.h"

namespace plovet::model {

// ApplicationStatus is the local deployment state of an application; the number is what the
// database stores and what status reports carry.
enum class ApplicationStatus : int {
  ToAdd = 0,
  ToUpdate = 1,
  ToDelete = 2,
  Adding = 3,
  Updating = 4,
  Removing = 5,
  Deployed = 6,
  Error = 7,
  Completed = 8,
  ToAddAfterInstallation = 9,
  ToUpdateAfterInstallation = 10,
  ToRemoveWithoutRevokation = 11,
  CompletedWithError = 12,
};

// The status's text ("to_add" ... "completed_with_error"); any other number gives "".
std::string String(ApplicationStatus status);

// ApplicationIdentity identifies an application: the pair (ContextID, PolicyID).
struct ApplicationIdentity {
  std::string ContextID{};
  std::string PolicyID{};

  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
  friend auto operator<=>(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// Application is one policy applied to one context on this machine: the fields the system acts on
// and the whole document as received. A plain value; not synchronised. The deployment error is
// held on the heap: it is large and mostly absent, and the pull keeps whole lists of applications.
struct Application {
  std::string ID{};
  std::string ContextID{};
  std::string PolicyID{};
  std::string PolicyType{};
  std::string JSON{};
  bool Enabled = false;
  ApplicationStatus Status = ApplicationStatus::ToAdd;
  HeapOptional<errors::Error> DeploymentError{};
  int64_t SequenceID = 0;
  Time UpdatedAt{};
  bool EverDeployed = false;

  ApplicationIdentity Identity() const { return {ContextID, PolicyID}; }
  // True when the application is enabled.
  bool IsValid() const { return Enabled; }
  // Moves Status to the state an application takes when it is to be revoked.
  void TravelToRevokeStatus();
  // "(ID: %s, ContextID: %s, PolicyID: %s, Status: %s, SeqID %v)".
  std::string String() const;

  friend bool operator==(const Application&, const Application&) = default;
};

// Parses an application document; on failure the parser's error (nothing else is returned).
Result<Application> NewApplicationFromJSON(std::string_view document);

}  // namespace plovet::model
