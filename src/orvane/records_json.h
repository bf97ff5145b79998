#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_fields.h"
#include "base/result.h"
#include "gateways/json_codec.h"
#include "gateways/json_record.h"
#include "orvane/records.h"

// JSON encoding and strict decoding of the agent core records: one table of fields per record
// (keys in wire order, "omitempty" ones left out when empty), read by jsoncodec::Unmarshal and
// written by Marshal. Errors name the record's own type, as in "Status.pid".
namespace plovet::orvane {

// The table of every record. The words of the tables stay in here; the using-declaration after it
// lets argument-dependent lookup find the tables beside the records.
namespace wire {

using jsonfields::Fields;
using jsonfields::Key;
using jsonfields::OmitEmpty;
template <class T>
using Wire = std::type_identity<T>;

constexpr auto WireFields(Wire<OAuth2Client>) {
  return Fields("OAuth2Client", Key("client_id", &OAuth2Client::ClientID),
                Key("client_secret", &OAuth2Client::ClientSecret));
}
constexpr auto WireFields(Wire<OAuth2Token>) {
  using T = OAuth2Token;
  return Fields("OAuth2Token", Key("token_type", &T::TokenType), Key("expires_in", &T::ExpiresIn),
                OmitEmpty("refresh_token", &T::RefreshToken), Key("access_token", &T::AccessToken),
                OmitEmpty("id_token", &T::IDToken));
}
constexpr auto WireFields(Wire<Status>) {
  using T = Status;
  return Fields("Status", Key("version", &T::Version), Key("build", &T::Build), Key("runtime", &T::Runtime),
                Key("uptime", &T::Uptime), Key("startTime", &T::StartTime), Key("location", &T::Location),
                Key("pid", &T::PID), Key("state", &T::State));
}
constexpr auto WireFields(Wire<Identity>) {
  return Fields("Identity", Key("id", &Identity::ID), OmitEmpty("resourceId", &Identity::ResourceID),
                OmitEmpty("oauth2ClientId", &Identity::OAuth2ClientID));
}
constexpr auto WireFields(Wire<HTTPProxy>) {
  return Fields("HTTPProxy", OmitEmpty("http", &HTTPProxy::HTTP), OmitEmpty("https", &HTTPProxy::HTTPS),
                OmitEmpty("noProxy", &HTTPProxy::NoProxy));
}
constexpr auto WireFields(Wire<AgentEnvironment>) {
  using T = AgentEnvironment;
  return Fields("AgentEnvironment", Key("homeDirectory", &T::HomeDirectory),
                Key("workingDirectory", &T::WorkingDirectory), Key("logDirectory", &T::LogDirectory),
                Key("tempDirectory", &T::TempDirectory), Key("configPath", &T::ConfigPath), Key("ipcPath", &T::IPCPath),
                Key("proxy", &T::Proxy));
}
constexpr auto WireFields(Wire<UnitEnvironment>) {
  using T = UnitEnvironment;
  return Fields("UnitEnvironment", Key("workingDirectory", &T::WorkingDirectory),
                Key("libraryDirectory", &T::LibraryDirectory), Key("logDirectory", &T::LogDirectory),
                Key("configDirectory", &T::ConfigDirectory), Key("tempDirectory", &T::TempDirectory));
}
constexpr auto WireFields(Wire<Environment>) {
  return Fields("Environment", Key("agent", &Environment::Agent), OmitEmpty("units", &Environment::Units));
}
constexpr auto WireFields(Wire<ZeroMQGateway>) {
  return Fields("ZeroMQGateway", OmitEmpty("addresses", &ZeroMQGateway::Addresses),
                OmitEmpty("publicKey", &ZeroMQGateway::PublicKey));
}
constexpr auto WireFields(Wire<ZeroMQClient>) {
  return Fields("ZeroMQClient", OmitEmpty("publicKey", &ZeroMQClient::PublicKey));
}
constexpr auto WireFields(Wire<Registration>) {
  using T = Registration;
  return Fields("Registration", Key("cloud", &T::Cloud), OmitEmpty("origin", &T::Origin), Key("server", &T::Server),
                OmitEmpty("clusterId", &T::ClusterID), Key("tenantId", &T::TenantID),
                Key("emergencyUpdateURL", &T::EmergencyUpdateURL), OmitEmpty("zmqGateway", &T::ZmqGateway),
                OmitEmpty("zmqClient", &T::ZmqClient), OmitEmpty("deploymentTag", &T::DeploymentTag),
                OmitEmpty("units", &T::Units));
}
constexpr auto WireFields(Wire<RegistrationRequest>) {
  using T = RegistrationRequest;
  return Fields("RegistrationRequest", Key("cloud", &T::Cloud), Key("origin", &T::Origin), Key("server", &T::Server),
                OmitEmpty("clusterId", &T::ClusterID), Key("tenantId", &T::TenantID),
                OmitEmpty("zmqGateway", &T::ZmqGateway), OmitEmpty("zmqClient", &T::ZmqClient),
                OmitEmpty("deploymentTag", &T::DeploymentTag), OmitEmpty("oauthClientSecret", &T::OAuthClientSecret),
                OmitEmpty("clean", &T::Clean));
}
constexpr auto WireFields(Wire<Healthcheck>) {
  using T = Healthcheck;
  return Fields("Healthcheck", Key("timeout", &T::Timeout), Key("interval", &T::Interval),
                Key("maxFailures", &T::MaxFailures), Key("endpoint", &T::Endpoint));
}
constexpr auto WireFields(Wire<User>) { return Fields("User", Key("name", &User::Name), Key("id", &User::ID)); }
constexpr auto WireFields(Wire<Unit>) {
  using T = Unit;
  return Fields("Unit", Key("name", &T::Name), Key("external", &T::External), Key("onDemandStart", &T::OnDemandStart),
                Key("impersonated", &T::Impersonated), Key("disabled", &T::Disabled), Key("state", &T::State),
                Key("standby", &T::Standby), OmitEmpty("location", &T::Location),
                OmitEmpty("registration", &T::Registration), OmitEmpty("pid", &T::PID), Key("routes", &T::Routes),
                Key("healthcheck", &T::Healthcheck), Key("uptime", &T::Uptime), Key("user", &T::User));
}
constexpr auto WireFields(Wire<UnitInfo>) {
  return Fields("UnitInfo", Key("name", &UnitInfo::Name), Key("location", &UnitInfo::Location),
                Key("pid", &UnitInfo::PID));
}
constexpr auto WireFields(Wire<Location>) { return Fields("Location", Key("url", &Location::URL)); }
constexpr auto WireFields(Wire<TCPForwardingPort>) {
  using T = TCPForwardingPort;
  return Fields("TCPForwardingPort", Key("sourceAddress", &T::SourceAddress), Key("targetAddress", &T::TargetAddress),
                Key("tlsMitm", &T::TLSMitm), Key("usesHostAlias", &T::UsesHostAlias));
}
constexpr auto WireFields(Wire<BoundTCPForwardingPort>) {
  using T = BoundTCPForwardingPort;
  return jsonfields::Extend(WireFields(Wire<TCPForwardingPort>{}), "BoundTCPForwardingPort",
                            Key("boundAddress", &T::BoundAddress), Key("connectedAddress", &T::ConnectedAddress),
                            Key("id", &T::ID));
}
constexpr auto WireFields(Wire<TCPForwardingTable>) {
  return Fields("TCPForwardingTable", Key("ports", &TCPForwardingTable::Ports));
}

}  // namespace wire

using wire::WireFields;

// Found by argument-dependent lookup from jsoncodec::Unmarshal and the decoders of nested values.
template <jsonfields::Described T>
Error Decode(const jsoncodec::Json& j, T& out, std::string_view /*where*/) {
  return jsoncodec::DecodeRecord(j, jsonfields::kTableOf<T>.name, out);
}

template <jsonfields::Described T>
jsoncodec::OrderedJson ToJson(const T& value) {
  return jsoncodec::EncodeRecord(value);
}
// A list of units is a list even when empty; the alias table is an object even when empty.
jsoncodec::OrderedJson ToJson(const std::vector<Unit>& value);
jsoncodec::OrderedJson ToJson(const HostAliasTable& value);

// The encoded JSON text of a record.
template <class T>
std::string Marshal(const T& value) {
  // The call depends on T: ordinary lookup sees the overloads declared above this template, and
  // argument-dependent lookup adds those in T's own namespaces where it is instantiated. Keep
  // overloads for types from elsewhere above this point, or they may not be found. The dump
  // follows the object's key order, so equal records give equal text.
  return jsoncodec::Dump(ToJson(value));
}

}  // namespace plovet::orvane
