#include "sched/ltm_json.h"

#include <cctype>
#include <charconv>

#include "base/duration.h"
#include "base/equal_fold.h"
#include "gateways/polm/wire.h"

namespace plovet::sched::ltm {

namespace {

using jsondoc::Kind;
using jsondoc::Value;

std::string KindText(const Value& v) {
  switch (v.kind) {
    case Kind::Number:
      return "number " + std::string(v.raw);
    case Kind::String:
      return "string";
    case Kind::Bool:
      return "bool";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Null:
      break;
  }
  return "null";
}

}  // namespace

void ObjectReader::Field(std::string_view key, std::string& out) {
  if (const Value* v = begin(key)) err_ = jsondoc::DecodeString(v, field(key), out);
}

void ObjectReader::Field(std::string_view key, int64_t& out) {
  if (const Value* v = begin(key)) err_ = jsondoc::DecodeInt64(v, field(key), out);
}

void ObjectReader::Field(std::string_view key, bool& out) {
  if (const Value* v = begin(key)) err_ = jsondoc::DecodeBool(v, field(key), out);
}

void ObjectReader::Field(std::string_view key, uint32_t& out) {
  const Value* v = begin(key);
  if (v == nullptr) return;
  uint32_t n = 0;
  const char* first = v->raw.data();
  const char* last = first + v->raw.size();
  auto [ptr, ec] = v->kind == Kind::Number ? std::from_chars(first, last, n) : std::from_chars_result{};
  if (v->kind != Kind::Number || ec != std::errc() || ptr != last) {
    err_ = plovet::Error("json: cannot unmarshal " + KindText(*v) + " into Go struct field " + path(key) +
                         " of type uint32");
  } else {
    out = n;
  }
}

void ObjectReader::Field(std::string_view key, Duration& out) {
  const Value* v = begin(key);
  if (v == nullptr) return;
  if (v->kind != Kind::String) {
    err_ = plovet::Error("invalid duration in " + path(key) + ": not a JSON text");
    return;
  }
  auto parsed = ParseDuration(v->text);
  if (!parsed) {
    err_ = plovet::Error::Wrap("invalid duration in " + path(key) + ": " + parsed.error().message(), parsed.error());
  } else {
    out = *parsed;
  }
}

void ObjectReader::Field(std::string_view key, Time& out) {
  if (const Value* v = begin(key)) err_ = jsondoc::DecodeTime(v, field(key), out);
}

void ObjectReader::Field(std::string_view key, std::optional<Time>& out) {
  if (const Value* v = begin(key)) {
    Time t = out.value_or(Time{});
    err_ = jsondoc::DecodeTime(v, field(key), t);
    if (!err_) out = t;
  }
}

void ObjectReader::Field(std::string_view key, std::vector<std::string>& out) {
  const std::vector<Value>* items = list(key, "string", out);
  if (items == nullptr) return;
  std::vector<std::string> texts(items->size());
  for (size_t i = 0; i < texts.size() && !err_; ++i) err_ = jsondoc::DecodeString(&(*items)[i], field(key), texts[i]);
  if (!err_) out = std::move(texts);
}

void ObjectReader::Field(std::string_view key, std::map<std::string, std::string>& out) {
  const Value* v = begin(key);
  if (v == nullptr) return;
  if (v->kind != Kind::Object) {
    err_ = jsondoc::TypeError(*v, field(key), "map[string]json.RawMessage");
    return;
  }
  for (const auto& [name, item] : v->members) out[name] = std::string(item.raw);
}

void ObjectReader::Raw(std::string_view key, std::string& out) {
  if (err_) return;
  if (const Value* v = find(key, /*skipNull=*/false)) out = std::string(v->raw);
}

const Value* ObjectReader::find(std::string_view key, bool skipNull) const {
  const Value* exact = skipNull ? object_.Get(key) : object_.Find(key);
  if (exact != nullptr) return exact;
  const Value* folded = nullptr;
  for (const auto& [name, value] : object_.members) {
    if (!EqualFold(name, key)) continue;
    if (skipNull && value.kind == Kind::Null && folded != nullptr) continue;
    folded = &value;
  }
  return folded;
}

// The member to read, or nullptr when reading stopped, the member is absent or it is null.
const Value* ObjectReader::begin(std::string_view key) const {
  if (err_) return nullptr;
  const Value* v = find(key, /*skipNull=*/true);
  if (v == nullptr || v->kind == Kind::Null) return nullptr;
  return v;
}

std::string ObjectReader::path(std::string_view key) const {
  return std::string(record_) + "." + (prefix_.empty() ? "" : prefix_ + ".") + std::string(key);
}

jsondoc::Field ObjectReader::field(std::string_view key) {
  paths_.push_back(path(key).substr(record_.size() + 1));
  return jsondoc::Field{record_, paths_.back()};
}

void ObjectWriter::Member(std::string_view key, std::string_view encoded) {
  out_ += out_.size() > 1 ? "," : "";
  out_ += jsondoc::QuoteString(key);
  out_ += ':';
  out_ += encoded;
}

void ObjectWriter::Field(std::string_view key, const std::string& v) { Member(key, jsondoc::QuoteString(v)); }
void ObjectWriter::Field(std::string_view key, int64_t v) { Member(key, std::to_string(v)); }
void ObjectWriter::Field(std::string_view key, uint32_t v) { Member(key, std::to_string(v)); }
void ObjectWriter::Field(std::string_view key, bool v) { Member(key, v ? "true" : "false"); }
void ObjectWriter::Field(std::string_view key, Duration v) { Member(key, jsondoc::QuoteString(FormatDuration(v))); }
void ObjectWriter::Field(std::string_view key, const Time& v) {
  Member(key, jsondoc::QuoteString(FormatRFC3339Nano(v)));
}

void ObjectWriter::Field(std::string_view key, const std::optional<Time>& v) {
  if (v) return Field(key, *v);
  Member(key, "null");
}

void ObjectWriter::Field(std::string_view key, const std::vector<std::string>& texts) {
  std::string list = texts.empty() ? "null" : "[";
  for (size_t i = 0; i < texts.size(); ++i) list += (i > 0 ? "," : "") + jsondoc::QuoteString(texts[i]);
  Member(key, texts.empty() ? list : list + "]");
}

void ObjectWriter::Field(std::string_view key, const std::map<std::string, std::string>& values) {
  if (values.empty()) return Member(key, "null");
  ObjectWriter object;
  for (const auto& [name, raw] : values) object.Raw(name, raw.empty() ? std::string("null") : raw);
  Fail(object.err_);
  Member(key, object.out_ + "}");
}

void ObjectWriter::Raw(std::string_view key, const std::string& raw) {
  if (raw.empty() || err_) return;
  auto encoded = gateways::polm::EncodeRawJSON(raw);
  if (!encoded) return Fail(encoded.error());
  Member(key, *encoded);
}

Result<std::string> ObjectWriter::Finish() const {
  if (err_) return plovet::Fail(err_);
  return out_ + "}";
}

}  // namespace plovet::sched::ltm
