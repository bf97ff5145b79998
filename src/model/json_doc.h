#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "base/result.h"

namespace plovet::jsondoc {

enum class Kind { Null, Bool, Number, String, Array, Object };

// Value is one parsed JSON value that remembers the text it was written as, so that documents
// and embedded raw values can be kept byte for byte. `raw` points into the parsed text, which
// must outlive the value. Objects keep their members in document order, duplicates included.
struct Value {
  Kind kind = Kind::Null;
  std::string_view raw;
  bool boolean = false;
  std::string text;  // the decoded text of a string
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

#if defined(__clang__)
  // Declared here and defaulted in json_doc.cpp: clang (14 at least) cannot define them implicitly
  // for a type that holds pairs of itself.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
#endif

  // The last member with exactly this key, or nullptr: what a decoder keeps for raw values and
  // lists, where a later null replaces an earlier value.
  const Value* Find(std::string_view key) const;
  // The last member with this key that is not null, else Find(key): what a decoder keeps for
  // texts, numbers, booleans, times and records, where a null changes nothing.
  const Value* Get(std::string_view key) const;
};

// Parses one JSON text with the rules of Go's encoding/json: no byte order mark, nesting up to
// 1000 levels, invalid UTF-8 inside strings replaced by U+FFFD, white space around the value.
// Syntax errors carry Go's texts ("invalid character 'x' looking for beginning of value",
// "unexpected end of JSON input", ...).
Result<Value> Parse(std::string_view text);
// Like Parse, but a value nested deeper than `keepDepth` levels (the top-level value is level 1)
// keeps only its kind and raw text. For long lists whose elements are only kept as raw documents:
// the whole tree of the list is never held at once. The text is checked in full all the same.
Result<Value> ParseShallow(std::string_view text, int keepDepth);

// Decoders for one member of a record, with Go's rules: an absent member or a null leaves the
// target unchanged; any other type is an error "json: cannot unmarshal <kind> into Go struct
// field <record>.<field> of type <type>". `field` is the member's path for the error text.
struct Field {
  std::string_view record;
  std::string_view path;
};
Error DecodeString(const Value* v, const Field& field, std::string& out);
Error DecodeBool(const Value* v, const Field& field, bool& out);
Error DecodeInt64(const Value* v, const Field& field, int64_t& out);
Error DecodeInt(const Value* v, const Field& field, int& out);
// A time must be a JSON string holding an RFC 3339 text exactly as written (no escapes).
Error DecodeTime(const Value* v, const Field& field, Time& out);
// An object member that must be an object (or null/absent: returns false without error).
Result<bool> ExpectObject(const Value* v, const Field& field, std::string_view type);
Result<bool> ExpectArray(const Value* v, const Field& field, std::string_view type);
Error TypeError(const Value& v, const Field& field, std::string_view type);
// A whole document that must be an object but is not, in Go's words.
Error NotAnObject(const Value& v, std::string_view type);

// A JSON value as a generic value the way Go decodes into interface{}: every number becomes a
// double; a number too large for a double is an error.
Result<nlohmann::json> ToGeneric(const Value& v);

// Go's json.Marshal of a generic value: object keys sorted, "<", ">", "&", U+2028 and U+2029
// escaped, invalid UTF-8 replaced, floating-point numbers in Go's shortest form, integers exact.
// NaN and infinities are errors ("json: unsupported value: NaN").
Result<std::string> EncodeGeneric(const nlohmann::json& value);
// Go's json.Marshal of one text.
std::string QuoteString(std::string_view s);
// Go's json.Marshal of a float64.
Result<std::string> FormatFloat(double f);

}  // namespace plovet::jsondoc
