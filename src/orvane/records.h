#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"

// The JSON records of the agent core's own REST API and identity endpoints. Field comments give
// the JSON key; "omitempty" marks keys left out when the value is empty, false, zero or absent.
// Encoding and decoding: orvane/records_json.h.
namespace plovet::orvane {

using State = std::string;      // the daemon's state text
using UnitState = std::string;  // a unit's state text

// Client credentials. The secret is never logged, printed or stored by this system.
struct OAuth2Client {
  std::string ClientID;      // client_id
  std::string ClientSecret;  // client_secret
};

// An access token. Only AccessToken is used; it is never logged, printed or stored.
struct OAuth2Token {
  std::string TokenType;     // token_type
  int64_t ExpiresIn = 0;     // expires_in (seconds)
  std::string RefreshToken;  // refresh_token, omitempty
  std::string AccessToken;   // access_token
  std::string IDToken;       // id_token, omitempty
};

struct Status {
  std::string Version;    // version
  std::string Build;      // build
  std::string Runtime;    // runtime
  std::string Uptime;     // uptime
  std::string StartTime;  // startTime
  std::string Location;   // location
  int64_t PID = 0;        // pid
  std::string State;      // state (a State)
};

struct Identity {
  std::string ID;              // id
  std::string ResourceID;      // resourceId, omitempty
  std::string OAuth2ClientID;  // oauth2ClientId, omitempty
};

struct HTTPProxy {
  std::string HTTP;     // http, omitempty
  std::string HTTPS;    // https, omitempty
  std::string NoProxy;  // noProxy, omitempty
};

struct AgentEnvironment {
  std::string HomeDirectory;     // homeDirectory
  std::string WorkingDirectory;  // workingDirectory
  std::string LogDirectory;      // logDirectory
  std::string TempDirectory;     // tempDirectory
  std::string ConfigPath;        // configPath
  std::string IPCPath;           // ipcPath
  HTTPProxy Proxy;               // proxy
};

struct UnitEnvironment {
  std::string WorkingDirectory;  // workingDirectory
  std::string LibraryDirectory;  // libraryDirectory
  std::string LogDirectory;      // logDirectory
  std::string ConfigDirectory;   // configDirectory
  std::string TempDirectory;     // tempDirectory
};

struct Environment {
  AgentEnvironment Agent;                        // agent
  std::map<std::string, UnitEnvironment> Units;  // units, omitempty
};

struct ZeroMQGateway {
  std::vector<std::string> Addresses;  // addresses, omitempty
  std::string PublicKey;               // publicKey, omitempty
};

struct ZeroMQClient {
  std::string PublicKey;  // publicKey, omitempty
};

// The registration of the agent with a management server.
struct Registration {
  bool Cloud = false;                       // cloud
  std::string Origin;                       // origin, omitempty
  std::string Server;                       // server (empty when not registered)
  std::string ClusterID;                    // clusterId, omitempty
  std::string TenantID;                     // tenantId
  std::string EmergencyUpdateURL;           // emergencyUpdateURL
  std::optional<ZeroMQGateway> ZmqGateway;  // zmqGateway, omitempty
  std::optional<ZeroMQClient> ZmqClient;    // zmqClient, omitempty
  std::string DeploymentTag;                // deploymentTag, omitempty
  std::vector<std::string> Units;           // units, omitempty
};

struct RegistrationRequest {
  bool Cloud = false;                       // cloud
  std::string Origin;                       // origin
  std::string Server;                       // server
  std::string ClusterID;                    // clusterId, omitempty
  std::string TenantID;                     // tenantId
  std::optional<ZeroMQGateway> ZmqGateway;  // zmqGateway, omitempty
  std::optional<ZeroMQClient> ZmqClient;    // zmqClient, omitempty
  std::string DeploymentTag;                // deploymentTag, omitempty
  std::string OAuthClientSecret;            // oauthClientSecret, omitempty; never logged
  bool Clean = false;                       // clean, omitempty
};

struct Healthcheck {
  Duration Timeout{0};       // timeout (integer nanoseconds)
  Duration Interval{0};      // interval (integer nanoseconds)
  int64_t MaxFailures = 0;   // maxFailures
  std::string Endpoint;      // endpoint
};

struct User {
  std::string Name;  // name
  std::string ID;    // id
};

// A unit known to the agent core.
struct Unit {
  std::string Name;                                 // name
  bool External = false;                            // external
  bool OnDemandStart = false;                       // onDemandStart
  bool Impersonated = false;                        // impersonated
  bool Disabled = false;                            // disabled
  std::string State;                                // state (a UnitState)
  bool Standby = false;                             // standby
  std::string Location;                             // location, omitempty
  std::string Registration;                         // registration, omitempty
  int64_t PID = 0;                                  // pid, omitempty
  std::optional<std::vector<std::string>> Routes;   // routes (null when absent)
  orvane::Healthcheck Healthcheck;                  // healthcheck
  Duration Uptime{0};                               // uptime (integer nanoseconds)
  orvane::User User;                                // user
};

struct UnitInfo {
  std::string Name;      // name
  std::string Location;  // location
  int64_t PID = 0;       // pid
};

struct Location {
  std::string URL;  // url
};

struct TCPForwardingPort {
  std::string SourceAddress;  // sourceAddress
  std::string TargetAddress;  // targetAddress
  std::string TLSMitm;        // tlsMitm
  bool UsesHostAlias = false; // usesHostAlias
};

struct BoundTCPForwardingPort : TCPForwardingPort {
  std::string BoundAddress;      // boundAddress
  std::string ConnectedAddress;  // connectedAddress
  std::string ID;                // id
};

struct TCPForwardingTable {
  std::vector<BoundTCPForwardingPort> Ports;  // ports
};

// Host alias to address.
using HostAliasTable = std::map<std::string, std::string>;

}  // namespace plovet::orvane
