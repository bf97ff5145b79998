/*
 * Turns JSON text into a parsed tree and copies single values from it into C++ fields, handing
 * every failure back as an Error. The Decode overloads here leave their target untouched on null
 * and on a mismatch. The header's list, map and optional templates call them for elements, and
 * ObjectReader does so for the fields of a record.
 */
#include "gateways/json_codec.h"

#include <fmt/format.h>

#include <limits>

#include "base/equal_fold.h"

namespace plovet::jsoncodec {

namespace {

const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

}  // namespace

Result<Json> Parse(std::string_view text) {
  // The parser reports errors through the return value; its messages would quote the input.
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Blank text such as " \n" is told apart from malformed text such as "{", which gets the second
  // message.
  if (parsed.is_discarded()) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return Fail(Error("unexpected end of JSON input"));
    }
    return Fail(Error("invalid JSON document"));
  }
  return parsed;
}

std::string Dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Error TypeError(const Json& value, std::string_view where, std::string_view type) {
  if (where.empty()) return Error(fmt::format("json: cannot unmarshal {} into value of type {}", KindName(value), type));
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", KindName(value), where, type));
}

const Json* FindKey(const Json& object, std::string_view key) {
  auto exact = object.find(key);
  if (exact != object.end()) return &exact.value();
  // Members are stored sorted by key, so the first match is not the first in the document: looking
  // up "id" among "Id" and "ID" gives "ID".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

Error Decode(const Json& j, std::string& out, std::string_view where) {
  if (j.is_null()) return {};
  if (!j.is_string()) return TypeError(j, where, "string");
  out = j.get_ref<const std::string&>();
  return {};
}

Error Decode(const Json& j, int64_t& out, std::string_view where) {
  if (j.is_null()) return {};
  // is_number_integer also holds for unsigned values, which need the range check below:
  // 9223372036854775808 is refused. Floats such as 1.0 fit neither branch.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return {};
    }
  }
  return TypeError(j, where, "int64");
}

Error Decode(const Json& j, int& out, std::string_view where) {
  // Starting from the current value lets a null pass through unchanged.
  int64_t wide = out;
  if (Error err = Decode(j, wide, where)) return err;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return TypeError(j, where, "int");
  }
  out = static_cast<int>(wide);
  return {};
}

Error Decode(const Json& j, bool& out, std::string_view where) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return TypeError(j, where, "bool");
  out = j.get<bool>();
  return {};
}

Error Decode(const Json& j, std::chrono::nanoseconds& out, std::string_view where) {
  int64_t n = out.count();
  if (Error err = Decode(j, n, where)) return err;
  out = std::chrono::nanoseconds(n);
  return {};
}

// Keeps a pointer to j, which must outlive the reader. For a wrong type object_ stays null, so
// Field does nothing and Finish returns this error.
ObjectReader::ObjectReader(const Json& j, std::string_view record) : record_(record) {
  if (j.is_object()) {
    object_ = &j;
  } else if (!j.is_null()) {
    err_ = TypeError(j, "", record);
  }
}

}  // namespace plovet::jsoncodec
