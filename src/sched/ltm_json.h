#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "base/result.h"
#include "base/rfc3339.h"
#include "model/json_doc.h"
#include "sched/json_reading.h"

// The task manager's JSON rules for described records (base/json_fields.h): values read from
// parsed documents as Go's encoding/json reads them, and written as it writes them. Durations
// travel as texts such as "1h30m0s", times as RFC 3339 texts, raw members byte for byte.
namespace plovet::sched::ltm {

// ObjectReader reads the members of one JSON object into a record, a member by its type. Keys
// match exactly, else without regard to letter case; an absent member or a null leaves the field as
// it was. The first failure stops further reading. Errors name a member by its path from `record`.
class ObjectReader {
 public:
  ObjectReader(const jsondoc::Value& object, std::string_view record, std::string prefix)
      : object_(object), record_(record), prefix_(std::move(prefix)) {}

  void Field(std::string_view key, std::string& out);
  void Field(std::string_view key, int64_t& out);
  void Field(std::string_view key, bool& out);
  void Field(std::string_view key, uint32_t& out);
  // A duration text such as "1h30m0s" or "-1.5s"; a JSON value that is not a text is an error.
  void Field(std::string_view key, Duration& out);
  void Field(std::string_view key, Time& out);
  void Field(std::string_view key, std::optional<Time>& out);
  void Field(std::string_view key, std::vector<std::string>& out);
  // Raw JSON values by name.
  void Field(std::string_view key, std::map<std::string, std::string>& out);
  // A nested record, read from its object.
  template <jsonfields::Described T>
  void Field(std::string_view key, T& out) {
    const jsondoc::Value* v = begin(key);
    if (v == nullptr) return;
    if (v->kind != jsondoc::Kind::Object) return Fail(jsondoc::TypeError(*v, field(key), jsonfields::kTableOf<T>.name));
    ObjectReader nested(*v, record_, path(key).substr(record_.size() + 1));
    jsonfields::ReadFields(nested, jsonfields::kTableOf<T>, out);
    err_ = nested.err_;
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, std::optional<T>& out) {
    const jsondoc::Value* v = find(key, /*skipNull=*/false);
    if (err_ || v == nullptr) return;
    if (v->kind == jsondoc::Kind::Null) return out.reset();
    T value = out.value_or(T{});
    Field(key, value);
    if (!err_) out = std::move(value);
  }
  // A list of records; a null in the list leaves its record empty.
  template <jsonfields::Described T>
  void Field(std::string_view key, std::vector<T>& out) {
    const std::string_view name = jsonfields::kTableOf<T>.name;
    const std::vector<jsondoc::Value>* items = list(key, name, out);
    if (items == nullptr) return;
    const std::string itemPrefix = path(key).substr(record_.size() + 1);
    std::vector<T> values(items->size());
    for (size_t i = 0; i < values.size() && !err_; ++i) {
      const jsondoc::Value& item = (*items)[i];
      if (item.kind == jsondoc::Kind::Null) continue;
      if (item.kind != jsondoc::Kind::Object) {
        return Fail(jsondoc::TypeError(item, {record_, itemPrefix}, "[]" + std::string(name)));
      }
      ObjectReader nested(item, record_, itemPrefix);
      jsonfields::ReadFields(nested, jsonfields::kTableOf<T>, values[i]);
      err_ = nested.err_;
    }
    if (!err_) out = std::move(values);
  }
  // A raw JSON member, kept byte for byte; a null is kept as "null", like any other value.
  void Raw(std::string_view key, std::string& out);

  // The object read, for the members read in a way of their own.
  const jsondoc::Value& object() const { return object_; }
  plovet::Error Finish() const { return err_; }
  void Fail(plovet::Error err) {
    if (!err_) err_ = std::move(err);
  }

 private:
  // The items of a list member, or nullptr when there is nothing to read (a null list clears `out`).
  template <class T>
  const std::vector<jsondoc::Value>* list(std::string_view key, std::string_view itemType, std::vector<T>& out) {
    const jsondoc::Value* v = find(key, /*skipNull=*/false);
    if (err_ || v == nullptr) return nullptr;
    if (v->kind == jsondoc::Kind::Null) {
      out.clear();
      return nullptr;
    }
    if (v->kind == jsondoc::Kind::Array) return &v->items;
    Fail(jsondoc::TypeError(*v, field(key), "[]" + std::string(itemType)));
    return nullptr;
  }
  const jsondoc::Value* find(std::string_view key, bool skipNull) const;
  const jsondoc::Value* begin(std::string_view key) const;
  std::string path(std::string_view key) const;
  jsondoc::Field field(std::string_view key);

  const jsondoc::Value& object_;
  std::string_view record_;
  std::string prefix_;
  std::vector<std::string> paths_;  // owns the texts the field descriptions point into
  plovet::Error err_;
};

// ObjectWriter writes the members of one record as JSON, in the order they are added. Absent
// optional values and empty lists and maps are written as null. The first raw member that is not
// JSON fails the record.
class ObjectWriter {
 public:
  void Member(std::string_view key, std::string_view encoded);
  void Field(std::string_view key, const std::string& v);
  void Field(std::string_view key, int64_t v);
  void Field(std::string_view key, uint32_t v);
  void Field(std::string_view key, bool v);
  void Field(std::string_view key, Duration v);
  void Field(std::string_view key, const Time& v);
  void Field(std::string_view key, const std::optional<Time>& v);
  void Field(std::string_view key, const std::vector<std::string>& texts);
  // Raw JSON values by name; a null inside the map is a value like any other and is written.
  void Field(std::string_view key, const std::map<std::string, std::string>& values);
  template <jsonfields::Described T>
  void Field(std::string_view key, const T& value) {
    Member(key, Nested(value));
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, const std::optional<T>& value) {
    Member(key, value ? Nested(*value) : "null");
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, const std::vector<T>& values) {
    std::string list = values.empty() ? "null" : "[";
    for (const T& value : values) list += (list.size() > 1 ? "," : "") + Nested(value);
    Member(key, values.empty() ? list : list + "]");
  }
  // A raw JSON member, written compactly; an empty one is left out.
  void Raw(std::string_view key, const std::string& raw);
  void Fail(plovet::Error err) {
    if (!err_) err_ = std::move(err);
  }
  Result<std::string> Finish() const;

 private:
  template <class T>
  std::string Nested(const T& value) {
    ObjectWriter object;
    jsonfields::WriteFields(object, jsonfields::kTableOf<T>, value);
    Fail(object.err_);
    return object.out_ + "}";
  }

  std::string out_ = "{";
  plovet::Error err_;
};

// A raw JSON member.
struct RawJson {
  static void Read(ObjectReader& r, std::string_view key, std::string& out) { r.Raw(key, out); }
  static void Write(ObjectWriter& w, std::string_view key, const std::string& raw) { w.Raw(key, raw); }
};

// Reads a whole document that must be a JSON object (or null, which gives the empty record).
template <jsonfields::Described T>
Result<T> UnmarshalObject(std::string_view body) {
  auto doc = jsondoc::Parse(body);
  if (!doc) return Fail(doc.error());
  T out{};
  if (doc->kind == jsondoc::Kind::Null) return out;
  const std::string_view type = jsonfields::kTableOf<T>.name;
  if (doc->kind != jsondoc::Kind::Object) return Fail(NotOfType(*doc, type));
  ObjectReader r(*doc, type, "");
  jsonfields::ReadFields(r, jsonfields::kTableOf<T>, out);
  if (plovet::Error err = r.Finish()) return Fail(err);
  return out;
}

template <jsonfields::Described T>
Result<std::string> MarshalObject(const T& value) {
  ObjectWriter w;
  jsonfields::WriteFields(w, jsonfields::kTableOf<T>, value);
  return w.Finish();
}

}  // namespace plovet::sched::ltm
