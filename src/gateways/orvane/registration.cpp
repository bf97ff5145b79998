// The agent core calls the service makes through the retrying transport.
#include <fmt/format.h>

#include "base/bounded_text.h"
#include "gateways/errors.h"
#include "gateways/orvane/client.h"
#include "orvane/records_json.h"

namespace plovet::gateways::orvane {

namespace core = ::plovet::orvane;

Result<core::Registration> Client::GetOrvaneRegistration() {
  Response response = DoRetryableRequest("GET", "/api/agent/v1/registration", std::nullopt, {});
  // The transport error is checked before the status because a failed transport still carries a
  // status, such as 424. Checked the other way round, the cause would be replaced by a bare status
  // message.
  if (response.error) return Fail(response.error);
  if (response.status != 200) {
    logger_->Error("Unexpected response", {log::Int("status", response.status), log::Str("body", BoundedText(response.body))});
    return Fail(Error(fmt::format("status {} while getting orvane registration", response.status)));
  }
  core::Registration registration;
  // Unmarshal returns an Error that is true on failure. The caller gets only the fixed
  // ErrDecodeJSON, and the decoder's own message goes to the log with the body.
  if (Error err = jsoncodec::Unmarshal(response.body, registration)) {
    logger_->Error("Failed to decode JSON", {log::Str("body", BoundedText(response.body)), log::Err(err)});
    return Fail(ErrDecodeJSON());
  }
  return registration;
}

Result<bool> Client::InstallationIsRegisteredInCloud() {
  Result<core::Registration> registration = GetOrvaneRegistration();
  if (!registration) return Fail(Error("getting orvane registration status: " + registration.error().message()));
  // Both parts are needed: a Cloud flag with an empty Server counts as not registered.
  return registration->Cloud && !registration->Server.empty();
}

Error Client::UpdateUnitInfo(const std::string& name, const std::string& address) {
  core::Unit unit;
  unit.Location = "http://" + address;
  Response response = withCodes({409})->DoRetryableRequest("PUT", "/api/agent/v1/units/" + name, core::Marshal(unit), {});
  if (response.error) return Error("failed to set unit location: " + response.error.message());
  if (response.status != 200) {
    return Error(fmt::format("failed to set unit location. Status: {}, Response: {}", response.status, BoundedText(response.body)));
  }
  logger_->Info("Updated unit info", {log::Str("name", name), log::Str("address", address)});
  return {};
}

}  // namespace plovet::gateways::orvane
