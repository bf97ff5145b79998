#include "sched/ltm_records.h"

#include <charconv>

#include "base/base64.h"
#include "base/duration.h"
#include "base/json_fields.h"
#include "gateways/polm/wire.h"
#include "sched/json_reading.h"

namespace plovet::sched::ltm {

namespace {

using jsondoc::Kind;
using jsondoc::Value;
using Err = plovet::Error;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// ObjectReader reads the members of one JSON object into a record, a member by its type. Keys
// match exactly, else without regard to letter case; an absent member or a null leaves the field as
// it was. The first failure stops further reading.
class ObjectReader {
 public:
  ObjectReader(const Value& object, std::string_view record, std::string prefix)
      : object_(object), record_(record), prefix_(std::move(prefix)) {}

  void Field(std::string_view key, std::string& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeString(v, field(key), out);
  }
  void Field(std::string_view key, int64_t& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeInt64(v, field(key), out);
  }
  void Field(std::string_view key, bool& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeBool(v, field(key), out);
  }
  void Field(std::string_view key, uint32_t& out) {
    const Value* v = begin(key);
    if (v == nullptr) return;
    uint32_t n = 0;
    const char* first = v->raw.data();
    const char* last = first + v->raw.size();
    auto [ptr, ec] = v->kind == Kind::Number ? std::from_chars(first, last, n) : std::from_chars_result{};
    if (v->kind != Kind::Number || ec != std::errc() || ptr != last) {
      err_ = Err("json: cannot unmarshal " + kindText(*v) + " into Go struct field " + path(key) + " of type uint32");
    } else {
      out = n;
    }
  }
  // A duration text such as "1h30m0s" or "-1.5s"; a JSON value that is not a text is an error.
  void Field(std::string_view key, Duration& out) {
    const Value* v = begin(key);
    if (v == nullptr) return;
    if (v->kind != Kind::String) {
      err_ = Err("invalid duration in " + path(key) + ": not a JSON text");
      return;
    }
    auto parsed = ParseDuration(v->text);
    if (!parsed) {
      err_ = Err::Wrap("invalid duration in " + path(key) + ": " + parsed.error().message(), parsed.error());
    } else {
      out = *parsed;
    }
  }
  void Field(std::string_view key, plovet::Time& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeTime(v, field(key), out);
  }
  void Field(std::string_view key, std::optional<plovet::Time>& out) {
    if (const Value* v = begin(key)) {
      plovet::Time t = out.value_or(plovet::Time{});
      err_ = jsondoc::DecodeTime(v, field(key), t);
      if (!err_) out = t;
    }
  }
  void Field(std::string_view key, std::vector<std::string>& out) {
    List<std::string>(key, out, "[]string", [this, key](const Value& item, std::string& s) {
      return jsondoc::DecodeString(&item, field(key), s);
    });
  }
  // Raw JSON values by name.
  void Field(std::string_view key, std::map<std::string, std::string>& out) {
    const Value* v = begin(key);
    if (v == nullptr) return;
    if (v->kind != Kind::Object) {
      err_ = jsondoc::TypeError(*v, field(key), "map[string]json.RawMessage");
      return;
    }
    for (const auto& [name, item] : v->members) out[name] = std::string(item.raw);
  }
  // A nested record, read from its object.
  template <jsonfields::Described T>
  void Field(std::string_view key, T& out) {
    const Value* v = begin(key);
    if (v == nullptr) return;
    if (v->kind != Kind::Object) {
      err_ = jsondoc::TypeError(*v, field(key), jsonfields::kTableOf<T>.name);
      return;
    }
    ObjectReader nested(*v, record_, path(key).substr(record_.size() + 1));
    jsonfields::ReadFields(nested, jsonfields::kTableOf<T>, out);
    err_ = nested.err_;
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, std::optional<T>& out) {
    const Value* v = find(key, /*skipNull=*/false);
    if (err_ || v == nullptr) return;
    if (v->kind == Kind::Null) {
      out.reset();
      return;
    }
    T value = out.value_or(T{});
    Field(key, value);
    if (!err_) out = std::move(value);
  }
  // A list of records; a null in the list leaves its record empty.
  template <jsonfields::Described T>
  void Field(std::string_view key, std::vector<T>& out) {
    const std::string type = "[]" + std::string(jsonfields::kTableOf<T>.name);
    std::string itemPrefix = path(key).substr(record_.size() + 1);
    List<T>(key, out, type, [&](const Value& item, T& value) -> Err {
      if (item.kind == Kind::Null) return {};
      if (item.kind != Kind::Object) return jsondoc::TypeError(item, jsondoc::Field{record_, itemPrefix}, type);
      ObjectReader nested(item, record_, itemPrefix);
      jsonfields::ReadFields(nested, jsonfields::kTableOf<T>, value);
      return nested.err_;
    });
  }
  // A raw JSON member, kept byte for byte; a null is kept as "null", like any other value.
  void Raw(std::string_view key, std::string& out) {
    if (err_) return;
    if (const Value* v = find(key, /*skipNull=*/false)) out = std::string(v->raw);
  }

  // The object read, for the members read in a way of their own.
  const Value& object() const { return object_; }
  Err Finish() const { return err_; }
  void Fail(Err err) {
    if (!err_) err_ = std::move(err);
  }

 private:
  template <class T, class Decode>
  void List(std::string_view key, std::vector<T>& out, std::string_view type, Decode decode) {
    const Value* v = find(key, /*skipNull=*/false);
    if (err_ || v == nullptr) return;
    if (v->kind == Kind::Null) {
      out.clear();
      return;
    }
    if (v->kind != Kind::Array) {
      err_ = jsondoc::TypeError(*v, field(key), type);
      return;
    }
    std::vector<T> items(v->items.size());
    for (size_t i = 0; i < items.size() && !err_; ++i) err_ = decode(v->items[i], items[i]);
    if (!err_) out = std::move(items);
  }
  const Value* find(std::string_view key, bool skipNull) const {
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
  const Value* begin(std::string_view key) const {
    if (err_) return nullptr;
    const Value* v = find(key, /*skipNull=*/true);
    if (v == nullptr || v->kind == Kind::Null) return nullptr;
    return v;
  }
  std::string path(std::string_view key) const {
    return std::string(record_) + "." + (prefix_.empty() ? "" : prefix_ + ".") + std::string(key);
  }
  jsondoc::Field field(std::string_view key) {
    paths_.push_back(path(key).substr(record_.size() + 1));
    return jsondoc::Field{record_, paths_.back()};
  }
  static std::string kindText(const Value& v) {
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

  const Value& object_;
  std::string_view record_;
  std::string prefix_;
  std::vector<std::string> paths_;  // owns the texts the field descriptions point into
  Err err_;
};

// ObjectWriter writes the members of one record as JSON, in the order they are added. The first
// raw member that is not JSON fails the record.
class ObjectWriter {
 public:
  void Member(std::string_view key, std::string_view encoded) {
    out_ += out_.size() > 1 ? "," : "";
    out_ += jsondoc::QuoteString(key);
    out_ += ':';
    out_ += encoded;
  }
  void Field(std::string_view key, const std::string& v) { Member(key, jsondoc::QuoteString(v)); }
  void Field(std::string_view key, int64_t v) { Member(key, std::to_string(v)); }
  void Field(std::string_view key, uint32_t v) { Member(key, std::to_string(v)); }
  void Field(std::string_view key, bool v) { Member(key, v ? "true" : "false"); }
  void Field(std::string_view key, Duration v) { Member(key, jsondoc::QuoteString(FormatDuration(v))); }
  void Field(std::string_view key, const plovet::Time& v) { Member(key, jsondoc::QuoteString(FormatRFC3339Nano(v))); }
  void Field(std::string_view key, const std::optional<plovet::Time>& v) {
    if (v) return Field(key, *v);
    Member(key, "null");
  }
  void Field(std::string_view key, const std::vector<std::string>& texts) {
    std::string out = texts.empty() ? "null" : "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + jsondoc::QuoteString(texts[i]);
    Member(key, texts.empty() ? out : out + "]");
  }
  // Raw JSON values by name; a null inside the map is a value like any other and is written.
  void Field(std::string_view key, const std::map<std::string, std::string>& values) {
    if (values.empty()) return Member(key, "null");
    ObjectWriter object;
    for (const auto& [name, raw] : values) object.Raw(name, raw.empty() ? std::string("null") : raw);
    Nested(key, object);
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, const T& value) {
    ObjectWriter object;
    jsonfields::WriteFields(object, jsonfields::kTableOf<T>, value);
    Nested(key, object);
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, const std::optional<T>& value) {
    if (value) return Field(key, *value);
    Member(key, "null");
  }
  template <jsonfields::Described T>
  void Field(std::string_view key, const std::vector<T>& values) {
    if (values.empty()) return Member(key, "null");
    std::string list = "[";
    for (const T& value : values) {
      ObjectWriter object;
      jsonfields::WriteFields(object, jsonfields::kTableOf<T>, value);
      Fail(object.err_);
      list += (list.size() > 1 ? "," : "") + object.out_ + "}";
    }
    Member(key, list + "]");
  }
  // A raw JSON member, written compactly; an empty one is left out.
  void Raw(std::string_view key, const std::string& raw) {
    if (raw.empty() || err_) return;
    auto encoded = gateways::polm::EncodeRawJSON(raw);
    if (!encoded) return Fail(encoded.error());
    Member(key, *encoded);
  }
  void Fail(Err err) {
    if (!err_) err_ = std::move(err);
  }
  Result<std::string> Finish() const {
    if (err_) return plovet::Fail(err_);
    return out_ + "}";
  }

 private:
  void Nested(std::string_view key, const ObjectWriter& object) {
    Fail(object.err_);
    Member(key, object.out_ + "}");
  }

  std::string out_ = "{";
  Err err_;
};

// A raw JSON member.
struct RawJson {
  static void Read(ObjectReader& r, std::string_view key, std::string& out) { r.Raw(key, out); }
  static void Write(ObjectWriter& w, std::string_view key, const std::string& raw) { w.Raw(key, raw); }
};

// A webhook's body: bytes, Base64 on the wire.
struct Base64Body {
  static void Read(ObjectReader& r, std::string_view key, std::string& out) {
    std::string body;
    r.Field(key, body);
    if (body.empty()) return;
    auto decoded = Base64Decode(body);
    if (!decoded) return r.Fail(Err::WrapPrefix("webhook body", decoded.error()));
    out = std::move(*decoded);
  }
  static void Write(ObjectWriter& w, std::string_view key, const std::string& body) {
    w.Field(key, Base64Encode(body));
  }
};

// A webhook's headers: lists of texts by name, matched by exact key.
struct HTTPHeader {
  using Headers = std::map<std::string, std::vector<std::string>>;
  static void Read(ObjectReader& r, std::string_view key, Headers& out) {
    const Value* headers = r.object().Get(key);
    if (headers == nullptr || headers->kind == Kind::Null) return;
    if (headers->kind != Kind::Object) {
      return r.Fail(jsondoc::TypeError(*headers, jsondoc::Field{"WebHook", "headers"}, "http.Header"));
    }
    for (const auto& [name, values] : headers->members) {
      std::vector<std::string> texts;
      ObjectReader wrapper(*headers, "WebHook", "headers");
      wrapper.Field(name, texts);
      if (Err err = wrapper.Finish()) return r.Fail(err);
      out[name] = std::move(texts);
    }
  }
  static void Write(ObjectWriter& w, std::string_view key, const Headers& headers) {
    ObjectWriter object;
    for (const auto& [name, values] : headers) object.Field(name, values);
    w.Member(key, *object.Finish());
  }
};

// An error's context: any JSON values by name, matched by exact key.
struct GenericContext {
  static void Read(ObjectReader& r, std::string_view key, nlohmann::json& out) {
    const Value* context = r.object().Get(key);
    if (context == nullptr || context->kind == Kind::Null) return;
    if (context->kind != Kind::Object) {
      return r.Fail(jsondoc::TypeError(*context, jsondoc::Field{"Error", "context"}, "map[string]interface {}"));
    }
    auto generic = jsondoc::ToGeneric(*context);
    if (!generic) return r.Fail(generic.error());
    out = std::move(*generic);
  }
  static void Write(ObjectWriter& w, std::string_view key, const nlohmann::json& context) {
    auto encoded = jsondoc::EncodeGeneric(context);
    if (!encoded) return w.Fail(encoded.error());
    w.Member(key, *encoded);
  }
};

// Reads a whole document that must be a JSON object (or null).
template <class T>
Result<T> UnmarshalObject(std::string_view body) {
  auto doc = jsondoc::Parse(body);
  if (!doc) return Fail(doc.error());
  T out{};
  if (doc->kind == Kind::Null) return out;
  const std::string_view type = jsonfields::kTableOf<T>.name;
  if (doc->kind != Kind::Object) return Fail(NotOfType(*doc, type));
  ObjectReader r(*doc, type, "");
  jsonfields::ReadFields(r, jsonfields::kTableOf<T>, out);
  if (Err err = r.Finish()) return Fail(err);
  return out;
}

template <class T>
Result<std::string> MarshalObject(const T& value) {
  ObjectWriter w;
  jsonfields::WriteFields(w, jsonfields::kTableOf<T>, value);
  return w.Finish();
}

}  // namespace

using jsonfields::Fields;
using jsonfields::Hooked;
using jsonfields::Key;
using jsonfields::OmitEmpty;
template <class T>
using Wire = std::type_identity<T>;

constexpr auto WireFields(Wire<LinkedResource>) {
  using T = LinkedResource;
  return Fields("LinkedResource", Key("id", &T::ID), Key("type", &T::Type), OmitEmpty("name", &T::Name));
}
constexpr auto WireFields(Wire<TaskAffinity>) {
  return Fields("TaskAffinity", Key("agentId", &TaskAffinity::AgentID),
                OmitEmpty("clusterId", &TaskAffinity::ClusterID));
}
constexpr auto WireFields(Wire<Progress>) {
  return Fields("Progress", Key("current", &Progress::Current), Key("total", &Progress::Total));
}
constexpr auto WireFields(Wire<WebHook>) {
  using T = WebHook;
  return Fields("WebHook", Key("verb", &T::Verb), Key("url", &T::URL), Hooked<HTTPHeader>("headers", &T::Headers, true),
                Hooked<Base64Body>("body", &T::Body, true));
}
constexpr auto WireFields(Wire<WebHooks>) { return Fields("WebHooks", OmitEmpty("cancel", &WebHooks::Cancel)); }
constexpr auto WireFields(Wire<TaskDef>) {
  using T = TaskDef;
  return Fields("TaskDef", Key("uuid", &T::UUID), Key("type", &T::Type), Key("queue", &T::Queue),
                Key("priority", &T::Priority), OmitEmpty("heartBeatInterval", &T::HeartbeatIvl),
                OmitEmpty("queueTimeout", &T::QueueTimeout), OmitEmpty("ackTimeout", &T::AckTimeout),
                OmitEmpty("execTimeout", &T::ExecTimeout), OmitEmpty("lifeTime", &T::LifeTime),
                OmitEmpty("maxAssignCount", &T::MaxAssignCount), OmitEmpty("maxFailCount", &T::MaxFailCount),
                Key("cancellable", &T::Cancellable), OmitEmpty("startedByUser", &T::StartedBy),
                OmitEmpty("policy", &T::Policy), OmitEmpty("resource", &T::Resource), OmitEmpty("tags", &T::Tags),
                OmitEmpty("affinity", &T::Affinity), Hooked<RawJson>("argument", &T::Argument, true),
                OmitEmpty("workflowId", &T::WorkflowID), OmitEmpty("context", &T::Context),
                OmitEmpty("progress", &T::Progress), OmitEmpty("webHooks", &T::WebHooks));
}
constexpr auto WireFields(Wire<Tenant>) {
  return Fields("Tenant", Key("id", &Tenant::ID), Key("name", &Tenant::Name), Key("locator", &Tenant::Locator));
}
constexpr auto WireFields(Wire<Actor>) {
  return Fields("Actor", Key("id", &Actor::ID), Key("clusterId", &Actor::ClusterID));
}
constexpr auto WireFields(Wire<Error>) {
  using T = Error;
  return Fields("Error", Key("domain", &T::Domain), Key("code", &T::Code), Key("reason", &T::Reason),
                Hooked<GenericContext>("context", &T::Context), Hooked<RawJson>("kbLink", &T::KbLink),
                Hooked<RawJson>("debug", &T::Debug));
}
constexpr auto WireFields(Wire<ExecResult>) {
  using T = ExecResult;
  return Fields("ExecResult", Key("code", &T::Code), Key("error", &T::Error), Key("warnings", &T::Warnings),
                Hooked<RawJson>("payload", &T::Payload));
}
constexpr auto WireFields(Wire<Blocker>) {
  using T = Blocker;
  return Fields("Blocker", Key("uuid", &T::UUID), Key("taskId", &T::TaskID), Key("activityId", &T::ActivityID),
                Hooked<RawJson>("issue", &T::Issue), Key("id", &T::ID), Key("idString", &T::IDString),
                Key("taskIdString", &T::TaskIDString), Key("activityIdString", &T::ActivityIDString),
                Key("updatedAt", &T::UpdatedAt), Key("tenant", &T::Tenant), Hooked<RawJson>("solution", &T::Solution));
}
constexpr auto WireFields(Wire<TaskShort>) {
  using T = TaskShort;
  return Fields("TaskShort", Key("id", &T::ID), Key("idString", &T::IDString), Key("uuid", &T::UUID),
                Key("type", &T::Type), Key("queue", &T::Queue), Key("tenant", &T::Tenant), Key("state", &T::State),
                Key("progress", &T::Progress), Key("policy", &T::Policy), Key("resource", &T::Resource),
                Key("cancellable", &T::Cancellable), Key("startedByUser", &T::StartedBy), Key("tags", &T::Tags),
                Key("context", &T::Context), Key("enqueuedAt", &T::EnqueuedAt), Key("updatedAt", &T::UpdatedAt),
                Key("completedAt", &T::CompletedAt), Key("result", &T::Result));
}
constexpr auto WireFields(Wire<Task>) {
  using T = Task;
  return jsonfields::Extend(
      WireFields(Wire<TaskDef>{}), "Task", Key("id", &T::ID), Key("idString", &T::IDString),
      Key("workflowIdString", &T::WorkflowIDString), Key("state", &T::State), Key("issuer", &T::Issuer),
      Key("enqueuedAt", &T::EnqueuedAt), Key("assignedAt", &T::AssignedAt), Key("startedAt", &T::StartedAt),
      Key("updatedAt", &T::UpdatedAt), Key("completedAt", &T::CompletedAt), Key("assignCount", &T::AssignCount),
      Key("failCount", &T::FailCount), Key("cancelRequested", &T::CancelRequested), Key("executor", &T::Executor),
      Key("tenant", &T::Tenant), Key("blockers", &T::Blockers), Key("result", &T::Result));
}
constexpr auto WireFields(Wire<TaskCollection>) {
  return Fields("TaskCollection", Key("items", &TaskCollection::Items), Key("size", &TaskCollection::Size));
}

plovet::Error DecodeTaskDef(const jsondoc::Value& value, std::string_view path, TaskDef& out) {
  if (value.kind == Kind::Null) return {};
  if (value.kind != Kind::Object) return jsondoc::TypeError(value, jsondoc::Field{"TaskDef", path}, "TaskDef");
  ObjectReader r(value, "TaskDef", "");
  jsonfields::ReadFields(r, jsonfields::kTableOf<TaskDef>, out);
  return r.Finish();
}

Result<TaskShort> UnmarshalTaskShort(std::string_view body) { return UnmarshalObject<TaskShort>(body); }
Result<TaskCollection> UnmarshalTaskCollection(std::string_view body) { return UnmarshalObject<TaskCollection>(body); }

Result<std::string> TaskDef::MarshalJSON() const { return MarshalObject(*this); }
Result<std::string> MarshalTaskShort(const TaskShort& task) { return MarshalObject(task); }
Result<std::string> MarshalTaskCollection(const TaskCollection& tasks) { return MarshalObject(tasks); }

std::string Error::String() const {
  auto context = jsondoc::EncodeGeneric(Context);
  return "tmgr error: domain: " + Domain + ", reason: " + Code +
         ", context: " + (context ? *context : std::string("null"));
}

}  // namespace plovet::sched::ltm
