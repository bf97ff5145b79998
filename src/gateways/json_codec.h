#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"

// Strict JSON decoding and encoding of wire records, shared by the agent core client and the
// gateways. Decoding follows the rules services on the other side rely on: a value of the wrong
// JSON type is an error, unknown keys are ignored, null leaves a field as it was, keys match
// exactly or else case-insensitively. Nothing here throws; every failure is an Error.
namespace plovet::jsoncodec {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses a whole document. The error never quotes the input (it may hold secrets).
Result<Json> Parse(std::string_view text);

// Encodes a value compactly; invalid UTF-8 in texts is replaced, never an exception.
std::string Dump(const OrderedJson& value);

// The error for a value of the wrong JSON type at `where` (e.g. "Status.pid").
Error TypeError(const Json& value, std::string_view where, std::string_view type);

// The member of an object named `key`: exact match first, else the first case-insensitive one.
const Json* FindKey(const Json& object, std::string_view key);

Error Decode(const Json& j, std::string& out, std::string_view where);
Error Decode(const Json& j, int64_t& out, std::string_view where);
Error Decode(const Json& j, int& out, std::string_view where);
Error Decode(const Json& j, bool& out, std::string_view where);
// Durations travel as integer nanoseconds.
Error Decode(const Json& j, std::chrono::nanoseconds& out, std::string_view where);

template <class T>
Error Decode(const Json& j, std::vector<T>& out, std::string_view where) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) return TypeError(j, where, "list");
  std::vector<T> items(j.size());
  Error first;
  for (size_t i = 0; i < j.size(); ++i) {
    Error err = Decode(j[i], items[i], where);
    if (err && !first) first = err;
  }
  out = std::move(items);
  return first;
}

template <class T>
Error Decode(const Json& j, std::map<std::string, T>& out, std::string_view where) {
  if (j.is_null()) return {};
  if (!j.is_object()) return TypeError(j, where, "object");
  Error first;
  for (auto it = j.begin(); it != j.end(); ++it) {
    T value{};
    Error err = Decode(it.value(), value, where);
    if (err && !first) first = err;
    out[it.key()] = std::move(value);
  }
  return first;
}

template <class T>
Error Decode(const Json& j, std::optional<T>& out, std::string_view where) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return Decode(j, *out, where);
}

// ObjectReader decodes the fields of one record: a JSON object (or null, which changes nothing).
// It keeps decoding after a field fails and reports the first failure.
class ObjectReader {
 public:
  ObjectReader(const Json& j, std::string_view record);

  template <class T>
  ObjectReader& Field(std::string_view key, T& out) {
    if (object_ == nullptr) return *this;
    if (const Json* v = FindKey(*object_, key)) {
      std::string where = record_ + "." + std::string(key);
      Error err = Decode(*v, out, where);
      if (err && !err_) err_ = err;
    }
    return *this;
  }

  Error Finish() const { return err_; }

 private:
  const Json* object_ = nullptr;
  std::string record_;
  Error err_;
};

// Decodes a whole document into `out`.
template <class T>
Error Unmarshal(std::string_view text, T& out) {
  Result<Json> parsed = Parse(text);
  if (!parsed) return parsed.error();
  try {
    return Decode(*parsed, out, "");
  } catch (const std::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

// Helpers for encoders that leave out empty values.
inline void PutText(OrderedJson& j, const char* key, const std::string& v, bool omitEmpty = false) {
  if (!omitEmpty || !v.empty()) j[key] = v;
}
inline void PutInt(OrderedJson& j, const char* key, int64_t v, bool omitEmpty = false) {
  if (!omitEmpty || v != 0) j[key] = v;
}
inline void PutBool(OrderedJson& j, const char* key, bool v, bool omitEmpty = false) {
  if (!omitEmpty || v) j[key] = v;
}
inline void PutTexts(OrderedJson& j, const char* key, const std::vector<std::string>& v, bool omitEmpty = false) {
  if (omitEmpty && v.empty()) return;
  j[key] = v.empty() ? OrderedJson(nullptr) : OrderedJson(v);
}

}  // namespace plovet::jsoncodec
