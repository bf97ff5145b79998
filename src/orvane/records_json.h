/*
 * Declares the two directions between JSON text and the agent records. Reading goes from text
 * through jsoncodec::Unmarshal to the Decode overload chosen by the type of its output argument.
 * Writing goes from a record through Marshal to the ToJson overload chosen by its argument, and
 * the ordered object that comes back is dumped as text. Both choices rest on overload resolution
 * alone, so a record takes part once its overloads are declared in this namespace.
 */
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "gateways/json_codec.h"
#include "orvane/records.h"

// JSON encoding and strict decoding of the agent core records (keys and omit-when-empty rules as
// documented in orvane/records.h). Decode functions are found by argument-dependent lookup from
// jsoncodec::Unmarshal; ToJson gives the ordered object in declaration order.
namespace plovet::orvane {

// The returned Error tests true on failure, so a caller checks it before using the output record.
Error Decode(const jsoncodec::Json& j, OAuth2Client& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const OAuth2Client& value);
Error Decode(const jsoncodec::Json& j, OAuth2Token& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const OAuth2Token& value);
Error Decode(const jsoncodec::Json& j, Status& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Status& value);
Error Decode(const jsoncodec::Json& j, Identity& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Identity& value);
Error Decode(const jsoncodec::Json& j, HTTPProxy& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const HTTPProxy& value);
Error Decode(const jsoncodec::Json& j, AgentEnvironment& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const AgentEnvironment& value);
Error Decode(const jsoncodec::Json& j, UnitEnvironment& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const UnitEnvironment& value);
Error Decode(const jsoncodec::Json& j, Environment& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Environment& value);
Error Decode(const jsoncodec::Json& j, ZeroMQGateway& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const ZeroMQGateway& value);
Error Decode(const jsoncodec::Json& j, ZeroMQClient& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const ZeroMQClient& value);
Error Decode(const jsoncodec::Json& j, Registration& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Registration& value);
Error Decode(const jsoncodec::Json& j, RegistrationRequest& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const RegistrationRequest& value);
Error Decode(const jsoncodec::Json& j, Healthcheck& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Healthcheck& value);
Error Decode(const jsoncodec::Json& j, User& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const User& value);
Error Decode(const jsoncodec::Json& j, Unit& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Unit& value);
Error Decode(const jsoncodec::Json& j, UnitInfo& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const UnitInfo& value);
Error Decode(const jsoncodec::Json& j, Location& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const Location& value);
Error Decode(const jsoncodec::Json& j, TCPForwardingPort& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const TCPForwardingPort& value);
Error Decode(const jsoncodec::Json& j, BoundTCPForwardingPort& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const BoundTCPForwardingPort& value);
Error Decode(const jsoncodec::Json& j, TCPForwardingTable& out, std::string_view where);
jsoncodec::OrderedJson ToJson(const TCPForwardingTable& value);
// The element type puts this namespace in reach of argument-dependent lookup, although the vector
// itself belongs to std.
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
