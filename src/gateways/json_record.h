#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "gateways/json_codec.h"

// Described records (base/json_fields.h) read with jsoncodec's strict decoding and written as
// ordered JSON objects. Empty lists, maps and absent optional values that are written at all are
// written as null; an optional list that is present is written as a list, even an empty one.
namespace plovet::jsoncodec {

// ObjectWriter writes the fields of one record into an ordered JSON object.
class ObjectWriter {
 public:
  template <class T>
  void Field(std::string_view key, const T& value) {
    object_[std::string(key)] = Encode(value);
  }
  OrderedJson Finish() && { return std::move(object_); }

  template <class T>
  static OrderedJson Encode(const T& value) {
    if constexpr (jsonfields::Described<T>) {
      ObjectWriter nested;
      jsonfields::WriteFields(nested, jsonfields::kTableOf<T>, value);
      return std::move(nested).Finish();
    } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
      return value.count();
    } else {
      return value;
    }
  }
  template <class T>
  static OrderedJson Encode(const std::optional<T>& value) {
    if (!value) return nullptr;
    return EncodePresent(*value);
  }
  template <class T>
  static OrderedJson Encode(const std::vector<T>& value) {
    return value.empty() ? OrderedJson(nullptr) : EncodeList(value);
  }
  template <class T>
  static OrderedJson Encode(const std::map<std::string, T>& value) {
    if (value.empty()) return nullptr;
    OrderedJson object = OrderedJson::object();
    for (const auto& [key, item] : value) object[key] = Encode(item);
    return object;
  }

  // A list as a list, even an empty one.
  template <class T>
  static OrderedJson EncodeList(const std::vector<T>& value) {
    OrderedJson list = OrderedJson::array();
    for (const auto& item : value) list.push_back(Encode(item));
    return list;
  }

 private:
  template <class T>
  static OrderedJson EncodePresent(const std::vector<T>& value) {
    return EncodeList(value);
  }
  template <class T>
  static OrderedJson EncodePresent(const T& value) {
    return Encode(value);
  }

  OrderedJson object_ = OrderedJson::object();
};

// Decodes a described record from `j` (an object, or null which changes nothing); `record` names it
// in error texts.
template <jsonfields::Described T>
Error DecodeRecord(const Json& j, std::string_view record, T& out) {
  ObjectReader reader(j, record);
  jsonfields::ReadFields(reader, jsonfields::kTableOf<T>, out);
  return reader.Finish();
}

template <jsonfields::Described T>
OrderedJson EncodeRecord(const T& value) {
  return ObjectWriter::Encode(value);
}

}  // namespace plovet::jsoncodec
