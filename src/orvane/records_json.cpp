/*
 * Translates the records of records.h to and from JSON, with a Decode and a ToJson overload for
 * nearly all of them. A Decode names each key with the field it fills in a chain on ObjectReader
 * and returns the Error that Finish gives. A ToJson adds keys to an ordered object, so the order
 * of the calls is the order of the output, and records that contain others call the inner
 * overload. A final true passed to a Put helper marks a key that is left out when its value is
 * empty, zero or false. Key names and these flags form the wire format and must agree with the
 * comments in records.h.
 */
#include "orvane/records_json.h"

namespace plovet::orvane {

using jsoncodec::Json;
using jsoncodec::ObjectReader;
using jsoncodec::OrderedJson;
using jsoncodec::PutBool;
using jsoncodec::PutInt;
using jsoncodec::PutText;
using jsoncodec::PutTexts;

// The unnamed last parameter is not used by any Decode here; it gives them all the same signature.
// The chain must end in Finish, which supplies the Error to return.
Error Decode(const Json& j, OAuth2Client& out, std::string_view) {
  return ObjectReader(j, "OAuth2Client").Field("client_id", out.ClientID).Field("client_secret", out.ClientSecret).Finish();
}
// The secret goes into the result as plain text, so the rule that it is never logged or printed
// applies to the returned object too.
OrderedJson ToJson(const OAuth2Client& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "client_id", v.ClientID);
  PutText(j, "client_secret", v.ClientSecret);
  return j;
}

Error Decode(const Json& j, OAuth2Token& out, std::string_view) {
  // The two OAuth records use the underscore names of the OAuth 2 protocol, while the other
  // records use camel case.
  return ObjectReader(j, "OAuth2Token")
      .Field("token_type", out.TokenType)
      .Field("expires_in", out.ExpiresIn)
      .Field("refresh_token", out.RefreshToken)
      .Field("access_token", out.AccessToken)
      .Field("id_token", out.IDToken)
      .Finish();
}
OrderedJson ToJson(const OAuth2Token& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "token_type", v.TokenType);
  // Written even when 0, as it has no omit flag.
  PutInt(j, "expires_in", v.ExpiresIn);
  // Without a refresh token or an ID token the object has just token_type, expires_in and
  // access_token.
  PutText(j, "refresh_token", v.RefreshToken, true);
  PutText(j, "access_token", v.AccessToken);
  PutText(j, "id_token", v.IDToken, true);
  return j;
}

Error Decode(const Json& j, Status& out, std::string_view) {
  return ObjectReader(j, "Status")
      .Field("version", out.Version)
      .Field("build", out.Build)
      .Field("runtime", out.Runtime)
      .Field("uptime", out.Uptime)
      .Field("startTime", out.StartTime)
      .Field("location", out.Location)
      .Field("pid", out.PID)
      .Field("state", out.State)
      .Finish();
}
OrderedJson ToJson(const Status& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "version", v.Version);
  PutText(j, "build", v.Build);
  PutText(j, "runtime", v.Runtime);
  PutText(j, "uptime", v.Uptime);
  PutText(j, "startTime", v.StartTime);
  PutText(j, "location", v.Location);
  // A pid of 0 is written here, whereas Unit leaves it out.
  PutInt(j, "pid", v.PID);
  PutText(j, "state", v.State);
  return j;
}

Error Decode(const Json& j, Identity& out, std::string_view) {
  return ObjectReader(j, "Identity")
      .Field("id", out.ID)
      .Field("resourceId", out.ResourceID)
      .Field("oauth2ClientId", out.OAuth2ClientID)
      .Finish();
}
OrderedJson ToJson(const Identity& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "id", v.ID);
  // An Identity with nothing but the ID "a1" becomes {"id":"a1"}.
  PutText(j, "resourceId", v.ResourceID, true);
  PutText(j, "oauth2ClientId", v.OAuth2ClientID, true);
  return j;
}

Error Decode(const Json& j, HTTPProxy& out, std::string_view) {
  return ObjectReader(j, "HTTPProxy").Field("http", out.HTTP).Field("https", out.HTTPS).Field("noProxy", out.NoProxy).Finish();
}
OrderedJson ToJson(const HTTPProxy& v) {
  OrderedJson j = OrderedJson::object();
  // All three keys may be left out, so a proxy without settings becomes the empty object {}.
  PutText(j, "http", v.HTTP, true);
  PutText(j, "https", v.HTTPS, true);
  PutText(j, "noProxy", v.NoProxy, true);
  return j;
}

Error Decode(const Json& j, AgentEnvironment& out, std::string_view) {
  return ObjectReader(j, "AgentEnvironment")
      .Field("homeDirectory", out.HomeDirectory)
      .Field("workingDirectory", out.WorkingDirectory)
      .Field("logDirectory", out.LogDirectory)
      .Field("tempDirectory", out.TempDirectory)
      .Field("configPath", out.ConfigPath)
      .Field("ipcPath", out.IPCPath)
      .Field("proxy", out.Proxy)
      .Finish();
}
OrderedJson ToJson(const AgentEnvironment& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "homeDirectory", v.HomeDirectory);
  PutText(j, "workingDirectory", v.WorkingDirectory);
  PutText(j, "logDirectory", v.LogDirectory);
  PutText(j, "tempDirectory", v.TempDirectory);
  PutText(j, "configPath", v.ConfigPath);
  PutText(j, "ipcPath", v.IPCPath);
  // Assigned without a check, so the key is there even when no proxy is set, as "proxy":{}.
  j["proxy"] = ToJson(v.Proxy);
  return j;
}

Error Decode(const Json& j, UnitEnvironment& out, std::string_view) {
  return ObjectReader(j, "UnitEnvironment")
      .Field("workingDirectory", out.WorkingDirectory)
      .Field("libraryDirectory", out.LibraryDirectory)
      .Field("logDirectory", out.LogDirectory)
      .Field("configDirectory", out.ConfigDirectory)
      .Field("tempDirectory", out.TempDirectory)
      .Finish();
}
OrderedJson ToJson(const UnitEnvironment& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "workingDirectory", v.WorkingDirectory);
  PutText(j, "libraryDirectory", v.LibraryDirectory);
  PutText(j, "logDirectory", v.LogDirectory);
  PutText(j, "configDirectory", v.ConfigDirectory);
  PutText(j, "tempDirectory", v.TempDirectory);
  return j;
}

Error Decode(const Json& j, Environment& out, std::string_view) {
  // units is an object with unit names as its keys, and it fills a map from name to
  // UnitEnvironment.
  return ObjectReader(j, "Environment").Field("agent", out.Agent).Field("units", out.Units).Finish();
}
OrderedJson ToJson(const Environment& v) {
  OrderedJson j = OrderedJson::object();
  j["agent"] = ToJson(v.Agent);
  // The omission is done by hand here, as the value is a map of records and not a text or a list
  // of texts.
  if (!v.Units.empty()) {
    OrderedJson units = OrderedJson::object();
    // The map is sorted by name, so the same units give the same output whatever order they were
    // added in.
    for (const auto& [name, env] : v.Units) units[name] = ToJson(env);
    j["units"] = std::move(units);
  }
  return j;
}

Error Decode(const Json& j, ZeroMQGateway& out, std::string_view) {
  return ObjectReader(j, "ZeroMQGateway").Field("addresses", out.Addresses).Field("publicKey", out.PublicKey).Finish();
}
OrderedJson ToJson(const ZeroMQGateway& v) {
  OrderedJson j = OrderedJson::object();
  // Both keys are optional, so a gateway that is present but empty becomes {}.
  PutTexts(j, "addresses", v.Addresses, true);
  PutText(j, "publicKey", v.PublicKey, true);
  return j;
}

Error Decode(const Json& j, ZeroMQClient& out, std::string_view) {
  return ObjectReader(j, "ZeroMQClient").Field("publicKey", out.PublicKey).Finish();
}
OrderedJson ToJson(const ZeroMQClient& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "publicKey", v.PublicKey, true);
  return j;
}

Error Decode(const Json& j, Registration& out, std::string_view) {
  return ObjectReader(j, "Registration")
      .Field("cloud", out.Cloud)
      .Field("origin", out.Origin)
      .Field("server", out.Server)
      .Field("clusterId", out.ClusterID)
      .Field("tenantId", out.TenantID)
      .Field("emergencyUpdateURL", out.EmergencyUpdateURL)
      .Field("zmqGateway", out.ZmqGateway)
      .Field("zmqClient", out.ZmqClient)
      .Field("deploymentTag", out.DeploymentTag)
      .Field("units", out.Units)
      .Finish();
}
OrderedJson ToJson(const Registration& v) {
  OrderedJson j = OrderedJson::object();
  PutBool(j, "cloud", v.Cloud);
  PutText(j, "origin", v.Origin, true);
  // Written even when empty, since an empty server is how a reader learns that the agent is not
  // registered.
  PutText(j, "server", v.Server);
  PutText(j, "clusterId", v.ClusterID, true);
  PutText(j, "tenantId", v.TenantID);
  PutText(j, "emergencyUpdateURL", v.EmergencyUpdateURL);
  // The test is whether the optional holds a value, not whether that value is empty: an unset
  // gateway leaves the key out, and a set but empty one gives "zmqGateway":{}.
  if (v.ZmqGateway) j["zmqGateway"] = ToJson(*v.ZmqGateway);
  if (v.ZmqClient) j["zmqClient"] = ToJson(*v.ZmqClient);
  PutText(j, "deploymentTag", v.DeploymentTag, true);
  PutTexts(j, "units", v.Units, true);
  return j;
}

Error Decode(const Json& j, RegistrationRequest& out, std::string_view) {
  return ObjectReader(j, "RegistrationRequest")
      .Field("cloud", out.Cloud)
      .Field("origin", out.Origin)
      .Field("server", out.Server)
      .Field("clusterId", out.ClusterID)
      .Field("tenantId", out.TenantID)
      .Field("zmqGateway", out.ZmqGateway)
      .Field("zmqClient", out.ZmqClient)
      .Field("deploymentTag", out.DeploymentTag)
      .Field("oauthClientSecret", out.OAuthClientSecret)
      .Field("clean", out.Clean)
      .Finish();
}
OrderedJson ToJson(const RegistrationRequest& v) {
  OrderedJson j = OrderedJson::object();
  PutBool(j, "cloud", v.Cloud);
  // Unlike in Registration, an empty origin is written here, so the two encoders cannot simply
  // share their common part.
  PutText(j, "origin", v.Origin);
  PutText(j, "server", v.Server);
  PutText(j, "clusterId", v.ClusterID, true);
  PutText(j, "tenantId", v.TenantID);
  if (v.ZmqGateway) j["zmqGateway"] = ToJson(*v.ZmqGateway);
  if (v.ZmqClient) j["zmqClient"] = ToJson(*v.ZmqClient);
  PutText(j, "deploymentTag", v.DeploymentTag, true);
  // Holds the secret in plain text when one is set, so the encoded request must be kept out of
  // logs.
  PutText(j, "oauthClientSecret", v.OAuthClientSecret, true);
  // The key appears only as true; a request without it means false.
  PutBool(j, "clean", v.Clean, true);
  return j;
}

Error Decode(const Json& j, Healthcheck& out, std::string_view) {
  return ObjectReader(j, "Healthcheck")
      .Field("timeout", out.Timeout)
      .Field("interval", out.Interval)
      .Field("maxFailures", out.MaxFailures)
      .Field("endpoint", out.Endpoint)
      .Finish();
}
OrderedJson ToJson(const Healthcheck& v) {
  OrderedJson j = OrderedJson::object();
  // Durations travel as whole nanoseconds, so a timeout of 30 seconds is written as 30000000000.
  PutInt(j, "timeout", v.Timeout.count());
  PutInt(j, "interval", v.Interval.count());
  PutInt(j, "maxFailures", v.MaxFailures);
  PutText(j, "endpoint", v.Endpoint);
  return j;
}

Error Decode(const Json& j, User& out, std::string_view) {
  return ObjectReader(j, "User").Field("name", out.Name).Field("id", out.ID).Finish();
}
OrderedJson ToJson(const User& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "name", v.Name);
  PutText(j, "id", v.ID);
  return j;
}

Error Decode(const Json& j, Unit& out, std::string_view) {
  // routes fills an optional list, which lets the record tell no list at all from an empty one.
  return ObjectReader(j, "Unit")
      .Field("name", out.Name)
      .Field("external", out.External)
      .Field("onDemandStart", out.OnDemandStart)
      .Field("impersonated", out.Impersonated)
      .Field("disabled", out.Disabled)
      .Field("state", out.State)
      .Field("standby", out.Standby)
      .Field("location", out.Location)
      .Field("registration", out.Registration)
      .Field("pid", out.PID)
      .Field("routes", out.Routes)
      .Field("healthcheck", out.Healthcheck)
      .Field("uptime", out.Uptime)
      .Field("user", out.User)
      .Finish();
}
OrderedJson ToJson(const Unit& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "name", v.Name);
  PutBool(j, "external", v.External);
  PutBool(j, "onDemandStart", v.OnDemandStart);
  PutBool(j, "impersonated", v.Impersonated);
  PutBool(j, "disabled", v.Disabled);
  PutText(j, "state", v.State);
  PutBool(j, "standby", v.Standby);
  PutText(j, "location", v.Location, true);
  PutText(j, "registration", v.Registration, true);
  // A unit with a pid of 0 has no pid key, in contrast to Status and UnitInfo.
  PutInt(j, "pid", v.PID, true);
  // The key is always written: null when Routes is unset, [] when it is set but empty, and
  // otherwise the list of texts.
  j["routes"] = v.Routes ? OrderedJson(*v.Routes) : OrderedJson(nullptr);
  j["healthcheck"] = ToJson(v.Healthcheck);
  // An integer of nanoseconds, although the uptime in Status is a text.
  PutInt(j, "uptime", v.Uptime.count());
  j["user"] = ToJson(v.User);
  return j;
}

Error Decode(const Json& j, UnitInfo& out, std::string_view) {
  return ObjectReader(j, "UnitInfo").Field("name", out.Name).Field("location", out.Location).Field("pid", out.PID).Finish();
}
OrderedJson ToJson(const UnitInfo& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "name", v.Name);
  PutText(j, "location", v.Location);
  // Has no omit flag, so a pid of 0 appears as 0.
  PutInt(j, "pid", v.PID);
  return j;
}

Error Decode(const Json& j, Location& out, std::string_view) {
  return ObjectReader(j, "Location").Field("url", out.URL).Finish();
}
OrderedJson ToJson(const Location& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "url", v.URL);
  return j;
}

namespace {
// Reads the four fields that both port records share. It takes the base type, so a
// BoundTCPForwardingPort fits too, and it returns the reader so that the caller can add more
// fields and call Finish.
ObjectReader& PortFields(ObjectReader& r, TCPForwardingPort& out) {
  return r.Field("sourceAddress", out.SourceAddress)
      .Field("targetAddress", out.TargetAddress)
      .Field("tlsMitm", out.TLSMitm)
      .Field("usesHostAlias", out.UsesHostAlias);
}
}  // namespace

Error Decode(const Json& j, TCPForwardingPort& out, std::string_view) {
  // The reader needs a name here because PortFields takes a non-const reference, which cannot bind
  // to a temporary.
  ObjectReader r(j, "TCPForwardingPort");
  return PortFields(r, out).Finish();
}
OrderedJson ToJson(const TCPForwardingPort& v) {
  OrderedJson j = OrderedJson::object();
  PutText(j, "sourceAddress", v.SourceAddress);
  PutText(j, "targetAddress", v.TargetAddress);
  PutText(j, "tlsMitm", v.TLSMitm);
  PutBool(j, "usesHostAlias", v.UsesHostAlias);
  return j;
}

Error Decode(const Json& j, BoundTCPForwardingPort& out, std::string_view) {
  ObjectReader r(j, "BoundTCPForwardingPort");
  // The shared fields and the three added ones go through one reader, so a single Finish covers
  // all seven.
  return PortFields(r, out)
      .Field("boundAddress", out.BoundAddress)
      .Field("connectedAddress", out.ConnectedAddress)
      .Field("id", out.ID)
      .Finish();
}
OrderedJson ToJson(const BoundTCPForwardingPort& v) {
  // The cast selects the overload for the base type. Without it the call would pick this very
  // function and recurse without end. The four base keys come first, followed by the three below.
  OrderedJson j = ToJson(static_cast<const TCPForwardingPort&>(v));
  PutText(j, "boundAddress", v.BoundAddress);
  PutText(j, "connectedAddress", v.ConnectedAddress);
  PutText(j, "id", v.ID);
  return j;
}

Error Decode(const Json& j, TCPForwardingTable& out, std::string_view) {
  return ObjectReader(j, "TCPForwardingTable").Field("ports", out.Ports).Finish();
}
OrderedJson ToJson(const TCPForwardingTable& v) {
  OrderedJson ports = OrderedJson::array();
  // The elements are bound ports, so the derived overload is chosen and each entry has all seven
  // keys.
  for (const auto& p : v.Ports) ports.push_back(ToJson(p));
  OrderedJson j = OrderedJson::object();
  // An empty table is written as "ports":null rather than [] or a missing key, so the list built
  // above is used only when it has entries.
  j["ports"] = v.Ports.empty() ? OrderedJson(nullptr) : std::move(ports);
  return j;
}

// An empty vector gives [], not null as an empty port table does.
OrderedJson ToJson(const std::vector<Unit>& value) {
  OrderedJson list = OrderedJson::array();
  for (const auto& u : value) list.push_back(ToJson(u));
  return list;
}

// The aliases themselves are the keys, in sorted order, with no record around them, so an empty
// table gives {}.
OrderedJson ToJson(const HostAliasTable& value) {
  OrderedJson j = OrderedJson::object();
  for (const auto& [alias, address] : value) j[alias] = address;
  return j;
}

}  // namespace plovet::orvane
