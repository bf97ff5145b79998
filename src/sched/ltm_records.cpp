/*
 * Converts task records between JSON text and C++ structs. For reading, a parsed document is
 * wrapped in an ObjectReader, and the Read functions name each key with the field it fills; nested
 * records get a reader of their own that extends the path used in error texts. For writing,
 * ObjectWriter collects encoded members in call order, and MarshalJSON builds a task definition
 * from it. Both classes keep their first error and report it in Finish, so calls can be chained
 * without checks, but Finish has to be called before the result is used.
 */
#include "sched/ltm_records.h"

#include <charconv>

#include "base/base64.h"
#include "base/duration.h"
#include "gateways/polm/wire.h"
#include "sched/json_reading.h"

namespace plovet::sched::ltm {

namespace {

using jsondoc::Kind;
using jsondoc::Value;
using Err = plovet::Error;

// Compares byte by byte, so only single-byte letters are folded. The cast matters because tolower
// is undefined for negative char values.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// ObjectReader reads the members of one JSON object into a record. Keys match exactly, else
// without regard to letter case; an absent member or a null leaves the field as it was. The
// first failure stops further reading.
class ObjectReader {
 public:
  // Keeps a reference to the object and a view of the record name, so both must outlive the
  // reader. The prefix is the path from the record down to this object and is empty at the top.
  ObjectReader(const Value& object, std::string_view record, std::string prefix)
      : object_(object), record_(record), prefix_(std::move(prefix)) {}

  ObjectReader& Text(std::string_view key, std::string& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeString(v, field(key), out);
    return *this;
  }
  ObjectReader& Int64(std::string_view key, int64_t& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeInt64(v, field(key), out);
    return *this;
  }
  ObjectReader& Bool(std::string_view key, bool& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeBool(v, field(key), out);
    return *this;
  }
  // Parses the literal text of the number, which must be used up completely. So 1.5 stops at the
  // dot and fails, -1 fails because no sign is accepted, and 4294967296 fails as out of range. The
  // field is assigned only on success.
  ObjectReader& Uint32(std::string_view key, uint32_t& out) {
    const Value* v = begin(key);
    if (v == nullptr) return *this;
    uint32_t n = 0;
    const char* first = v->raw.data();
    const char* last = first + v->raw.size();
    auto [ptr, ec] = v->kind == Kind::Number ? std::from_chars(first, last, n) : std::from_chars_result{};
    if (v->kind != Kind::Number || ec != std::errc() || ptr != last) {
      err_ = Err("json: cannot unmarshal " + kindText(*v) + " into Go struct field " + path(key) + " of type uint32");
    } else {
      out = n;
    }
    return *this;
  }
  // A duration text such as "1h30m0s" or "-1.5s"; a JSON value that is not a text is an error.
  ObjectReader& Dur(std::string_view key, Duration& out) {
    const Value* v = begin(key);
    if (v == nullptr) return *this;
    if (v->kind != Kind::String) {
      err_ = Err("invalid duration in " + path(key) + ": not a JSON text");
      return *this;
    }
    auto parsed = ParseDuration(v->text);
    if (!parsed) {
      // The parse error is wrapped and its text repeated, so the message names the member and the
      // cause stays attached.
      err_ = Err::Wrap("invalid duration in " + path(key) + ": " + parsed.error().message(), parsed.error());
    } else {
      out = *parsed;
    }
    return *this;
  }
  ObjectReader& Time(std::string_view key, plovet::Time& out) {
    if (const Value* v = begin(key)) err_ = jsondoc::DecodeTime(v, field(key), out);
    return *this;
  }
  ObjectReader& OptTime(std::string_view key, std::optional<plovet::Time>& out) {
    if (const Value* v = begin(key)) {
      // Decodes into a local copy, so a failure leaves the optional as it was and does not turn an
      // empty one into a set one.
      plovet::Time t = out.value_or(plovet::Time{});
      err_ = jsondoc::DecodeTime(v, field(key), t);
      if (!err_) out = t;
    }
    return *this;
  }
  // A raw JSON member, kept byte for byte; a null is kept as "null", like any other value.
  ObjectReader& Raw(std::string_view key, std::string& out) {
    if (err_) return *this;
    // Goes to find directly because begin would drop a null.
    if (const Value* v = find(key, /*skipNull=*/false)) out = std::string(v->raw);
    return *this;
  }
  ObjectReader& Texts(std::string_view key, std::vector<std::string>& out) {
    return List<std::string>(key, out, "[]string", [this, key](const Value& item, std::string& s) {
      return jsondoc::DecodeString(&item, field(key), s);
    });
  }
  // Adds to the map that is already there: names in the document replace their entries, other
  // entries stay. The values are kept as raw text and are not decoded.
  ObjectReader& RawMap(std::string_view key, std::map<std::string, std::string>& out) {
    const Value* v = begin(key);
    if (v == nullptr) return *this;
    if (v->kind != Kind::Object) {
      err_ = jsondoc::TypeError(*v, field(key), "map[string]json.RawMessage");
      return *this;
    }
    for (const auto& [name, item] : v->members) out[name] = std::string(item.raw);
    return *this;
  }
  // A nested record read by `decode` from its object.
  template <class T, class Decode>
  ObjectReader& Record(std::string_view key, T& out, std::string_view type, Decode decode) {
    const Value* v = begin(key);
    if (v == nullptr) return *this;
    if (v->kind != Kind::Object) {
      err_ = jsondoc::TypeError(*v, field(key), type);
      return *this;
    }
    // Cuts the record name and its dot off the full path. For record "Task", prefix "result" and
    // key "error", the path is "Task.result.error" and the nested prefix becomes "result.error".
    ObjectReader nested(*v, record_, path(key).substr(record_.size() + 1));
    decode(nested, out);
    // Cannot overwrite an earlier failure, because begin returns a member only while err_ is
    // empty. After a nested failure the fields read so far stay filled.
    err_ = nested.err_;
    return *this;
  }
  // Keeps three cases apart: an absent member changes nothing, a null empties the optional, and an
  // object is read over a copy of the current value. The copy is stored only when the whole nested
  // record was read.
  template <class T, class Decode>
  ObjectReader& OptRecord(std::string_view key, std::optional<T>& out, std::string_view type, Decode decode) {
    const Value* v = find(key, /*skipNull=*/false);
    if (err_ || v == nullptr) return *this;
    if (v->kind == Kind::Null) {
      out.reset();
      return *this;
    }
    T value = out.value_or(T{});
    Record(key, value, type, decode);
    if (!err_) out = std::move(value);
    return *this;
  }
  // A null clears the list and an absent member leaves it alone. The items go into a new vector
  // that replaces the old list only if all of them decode, so a failure at the third item leaves
  // the former content in place.
  template <class T, class Decode>
  ObjectReader& List(std::string_view key, std::vector<T>& out, std::string_view type, Decode decode) {
    const Value* v = find(key, /*skipNull=*/false);
    if (err_ || v == nullptr) return *this;
    if (v->kind == Kind::Null) {
      out.clear();
      return *this;
    }
    if (v->kind != Kind::Array) {
      err_ = jsondoc::TypeError(*v, field(key), type);
      return *this;
    }
    std::vector<T> items(v->items.size());
    for (size_t i = 0; i < items.size() && !err_; ++i) err_ = decode(v->items[i], items[i]);
    if (!err_) out = std::move(items);
    return *this;
  }
  // The members of a list of records.
  template <class T, class Decode>
  ObjectReader& RecordList(std::string_view key, std::vector<T>& out, std::string_view type, Decode decode) {
    // The path holds no index, so an error in any item is reported under the name of the list.
    std::string itemPrefix = path(key).substr(record_.size() + 1);
    return List<T>(key, out, type, [&](const Value& item, T& value) -> Err {
      // A null item keeps its place as a default record, so the length of the list matches the
      // document.
      if (item.kind == Kind::Null) return {};
      if (item.kind != Kind::Object) return jsondoc::TypeError(item, jsondoc::Field{record_, itemPrefix}, type);
      ObjectReader nested(item, record_, itemPrefix);
      decode(nested, value);
      return nested.err_;
    });
  }

  // Reads the members of this object for a plain record, prefix included.
  const Value& object() const { return object_; }
  const std::string& prefix() const { return prefix_; }
  Err Finish() const { return err_; }
  void Fail(Err err) {
    // The first error wins, so a later one cannot hide the cause.
    if (!err_) err_ = std::move(err);
  }

 private:
  // An exact match is preferred. Otherwise the last key that differs only in letter case is taken,
  // except that with skipNull a null does not replace an earlier match: for "id", the members
  // "ID":"a" and "Id":null give "a".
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
    // The folded search can still return a null when it is the only match, so the kind is checked
    // once more.
    if (v == nullptr || v->kind == Kind::Null) return nullptr;
    return v;
  }
  std::string path(std::string_view key) const {
    return std::string(record_) + "." + (prefix_.empty() ? "" : prefix_ + ".") + std::string(key);
  }
  // The returned description points at the text added last. Use it before the next call, because
  // growth of the vector can move the texts.
  jsondoc::Field field(std::string_view key) {
    paths_.push_back(path(key).substr(record_.size() + 1));
    return jsondoc::Field{record_, paths_.back()};
  }
  static std::string kindText(const Value& v) {
    switch (v.kind) {
      case Kind::Number:
        // Only numbers show their literal, so an error can read "number -1" where other kinds give
        // just their name.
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

void ReadLinkedResource(ObjectReader& r, LinkedResource& out) {
  r.Text("id", out.ID).Text("type", out.Type).Text("name", out.Name);
}
void ReadAffinity(ObjectReader& r, TaskAffinity& out) { r.Text("agentId", out.AgentID).Text("clusterId", out.ClusterID); }
void ReadProgress(ObjectReader& r, Progress& out) { r.Int64("current", out.Current).Int64("total", out.Total); }
void ReadTenant(ObjectReader& r, Tenant& out) { r.Text("id", out.ID).Text("name", out.Name).Text("locator", out.Locator); }
void ReadActor(ObjectReader& r, Actor& out) { r.Text("id", out.ID).Text("clusterId", out.ClusterID); }

void ReadWebHook(ObjectReader& r, WebHook& out) {
  r.Text("verb", out.Verb).Text("url", out.URL);
  // Headers map a name to a list of texts, a shape for which the reader has no method, so they are
  // walked through by hand. This lookup goes through Get and not through the reader's own search
  // that ignores letter case.
  const Value* headers = r.object().Get("headers");
  if (headers != nullptr && headers->kind != Kind::Null) {
    if (headers->kind != Kind::Object) {
      r.Fail(jsondoc::TypeError(*headers, jsondoc::Field{"WebHook", "headers"}, "http.Header"));
      return;
    }
    for (const auto& [name, values] : headers->members) {
      std::vector<std::string> texts;
      // A reader placed on the headers object lets Texts handle a single header, and an error then
      // carries a path such as "WebHook.headers.Accept". A header that is null gives an empty
      // list.
      ObjectReader wrapper(*headers, "WebHook", "headers");
      wrapper.Texts(name, texts);
      if (Err err = wrapper.Finish()) {
        r.Fail(err);
        return;
      }
      out.Headers[name] = std::move(texts);
    }
  }
  std::string body;
  r.Text("body", body);
  // The body travels as Base64 text. An absent or empty one leaves the field untouched; a text
  // that does not decode fails the whole record.
  if (!body.empty()) {
    auto decoded = Base64Decode(body);
    if (!decoded) {
      r.Fail(Err::WrapPrefix("webhook body", decoded.error()));
      return;
    }
    out.Body = std::move(*decoded);
  }
}

void ReadWebHooks(ObjectReader& r, WebHooks& out) { r.OptRecord("cancel", out.Cancel, "WebHook", ReadWebHook); }

// The record type Error of this namespace is filled here, while failures of the reading itself use
// the alias Err.
void ReadError(ObjectReader& r, Error& out) {
  r.Text("domain", out.Domain).Text("code", out.Code).Text("reason", out.Reason);
  const Value* context = r.object().Get("context");
  if (context != nullptr && context->kind != Kind::Null) {
    if (context->kind != Kind::Object) {
      r.Fail(jsondoc::TypeError(*context, jsondoc::Field{"Error", "context"}, "map[string]interface {}"));
      return;
    }
    // The context has no fixed shape, so it is turned into generic values, whereas the two members
    // read last keep their JSON text.
    auto generic = jsondoc::ToGeneric(*context);
    if (!generic) {
      r.Fail(generic.error());
      return;
    }
    out.Context = std::move(*generic);
  }
  r.Raw("kbLink", out.KbLink).Raw("debug", out.Debug);
}

// A result holds at most one error but a list of warnings, and both use the same record layout.
void ReadExecResult(ObjectReader& r, ExecResult& out) {
  r.Text("code", out.Code)
      .OptRecord("error", out.Error, "Error", ReadError)
      .RecordList("warnings", out.Warnings, "[]Error", ReadError)
      .Raw("payload", out.Payload);
}

void ReadBlocker(ObjectReader& r, Blocker& out) {
  r.Text("uuid", out.UUID)
      .Int64("taskId", out.TaskID)
      .Int64("activityId", out.ActivityID)
      .Raw("issue", out.Issue)
      .Int64("id", out.ID)
      .Text("idString", out.IDString)
      .Text("taskIdString", out.TaskIDString)
      .Text("activityIdString", out.ActivityIDString)
      .Time("updatedAt", out.UpdatedAt)
      .Record("tenant", out.Tenant, "Tenant", ReadTenant)
      .Raw("solution", out.Solution);
}

// Shared by ReadTask and DecodeTaskDef. The error path follows the reader that is passed in, so a
// bad timeout is reported as "Task.queueTimeout" in one case and "TaskDef.queueTimeout" in the
// other.
void ReadTaskDef(ObjectReader& r, TaskDef& out) {
  r.Text("uuid", out.UUID)
      .Text("type", out.Type)
      .Text("queue", out.Queue)
      .Text("priority", out.Priority)
      .Dur("heartBeatInterval", out.HeartbeatIvl)
      .Dur("queueTimeout", out.QueueTimeout)
      .Dur("ackTimeout", out.AckTimeout)
      .Dur("execTimeout", out.ExecTimeout)
      .Dur("lifeTime", out.LifeTime)
      .Uint32("maxAssignCount", out.MaxAssignCount)
      .Uint32("maxFailCount", out.MaxFailCount)
      .Bool("cancellable", out.Cancellable)
      .Text("startedByUser", out.StartedBy)
      .OptRecord("policy", out.Policy, "LinkedResource", ReadLinkedResource)
      .OptRecord("resource", out.Resource, "LinkedResource", ReadLinkedResource)
      .Texts("tags", out.Tags)
      .OptRecord("affinity", out.Affinity, "TaskAffinity", ReadAffinity)
      .Raw("argument", out.Argument)
      .Int64("workflowId", out.WorkflowID)
      .RawMap("context", out.Context)
      .OptRecord("progress", out.Progress, "Progress", ReadProgress)
      .OptRecord("webHooks", out.WebHooks, "WebHooks", ReadWebHooks);
}

void ReadTask(ObjectReader& r, Task& out) {
  // The fields of the definition lie in the same JSON object as those of the task, so one reader
  // serves both. When several members are bad, the one read first here is reported, whatever its
  // place in the document.
  ReadTaskDef(r, out);
  r.Int64("id", out.ID)
      .Text("idString", out.IDString)
      .Text("workflowIdString", out.WorkflowIDString)
      .Text("state", out.State)
      .Record("issuer", out.Issuer, "Actor", ReadActor)
      .Time("enqueuedAt", out.EnqueuedAt)
      .OptTime("assignedAt", out.AssignedAt)
      .OptTime("startedAt", out.StartedAt)
      .OptTime("updatedAt", out.UpdatedAt)
      .Time("completedAt", out.CompletedAt)
      .Uint32("assignCount", out.AssignCount)
      .Uint32("failCount", out.FailCount)
      .Bool("cancelRequested", out.CancelRequested)
      .OptRecord("executor", out.Executor, "Actor", ReadActor)
      .Record("tenant", out.Tenant, "Tenant", ReadTenant)
      .RecordList("blockers", out.Blockers, "[]Blocker", ReadBlocker)
      .OptRecord("result", out.Result, "ExecResult", ReadExecResult);
}

// Differs from ReadTask in what may be missing: here completedAt is optional while progress,
// policy and resource are plain records, which keep their initial values when absent.
void ReadTaskShort(ObjectReader& r, TaskShort& out) {
  r.Int64("id", out.ID)
      .Text("idString", out.IDString)
      .Text("uuid", out.UUID)
      .Text("type", out.Type)
      .Text("queue", out.Queue)
      .Record("tenant", out.Tenant, "Tenant", ReadTenant)
      .Text("state", out.State)
      .Record("progress", out.Progress, "Progress", ReadProgress)
      .Record("policy", out.Policy, "LinkedResource", ReadLinkedResource)
      .Record("resource", out.Resource, "LinkedResource", ReadLinkedResource)
      .Bool("cancellable", out.Cancellable)
      .Text("startedByUser", out.StartedBy)
      .Texts("tags", out.Tags)
      .RawMap("context", out.Context)
      .Time("enqueuedAt", out.EnqueuedAt)
      .Time("updatedAt", out.UpdatedAt)
      .OptTime("completedAt", out.CompletedAt)
      .OptRecord("result", out.Result, "ExecResult", ReadExecResult);
}

// Reads a whole document that must be a JSON object (or null) with `read`.
template <class T, class Read>
Result<T> UnmarshalObject(std::string_view body, std::string_view type, Read read) {
  auto doc = jsondoc::Parse(body);
  if (!doc) return Fail(doc.error());
  T out{};
  // A document that is just null counts as success and gives a record with its initial values.
  if (doc->kind == Kind::Null) return out;
  if (doc->kind != Kind::Object) return Fail(NotOfType(*doc, type));
  // The reader refers to the parsed document, which therefore has to stay alive until Finish has
  // been called.
  ObjectReader r(*doc, type, "");
  read(r, out);
  if (Err err = r.Finish()) return Fail(err);
  return out;
}

// JSON writing of a record, members in the order they are added.
class ObjectWriter {
 public:
  // The value must already be valid JSON, as it is added unchanged. The text starts as "{", so a
  // length above 1 means that a member is there and a comma is due.
  ObjectWriter& Member(std::string_view key, std::string_view encoded) {
    out_ += out_.size() > 1 ? "," : "";
    out_ += jsondoc::QuoteString(key);
    out_ += ':';
    out_ += encoded;
    return *this;
  }
  ObjectWriter& Text(std::string_view key, const std::string& v, bool omitEmpty = false) {
    return omitEmpty && v.empty() ? *this : Member(key, jsondoc::QuoteString(v));
  }
  // Takes 64 bits, so the unsigned 32-bit counters fit without loss.
  ObjectWriter& Int(std::string_view key, int64_t v, bool omitEmpty = false) {
    return omitEmpty && v == 0 ? *this : Member(key, std::to_string(v));
  }
  ObjectWriter& Bool(std::string_view key, bool v) { return Member(key, v ? "true" : "false"); }
  ObjectWriter& Dur(std::string_view key, Duration v) {
    // A zero duration is left out, and reading such a document leaves the field at its initial
    // value.
    return v == Duration::zero() ? *this : Member(key, jsondoc::QuoteString(FormatDuration(v)));
  }
  ObjectWriter& Raw(std::string_view key, const std::string& raw) {
    // An empty text means that the member is absent; a JSON null has to be given as "null". This
    // is the one method here that can fail, and once it has, further raw members are skipped.
    if (raw.empty() || err_) return *this;
    auto encoded = gateways::polm::EncodeRawJSON(raw);
    if (!encoded) {
      err_ = encoded.error();
      return *this;
    }
    return Member(key, *encoded);
  }
  Result<std::string> Finish() {
    if (err_) return Fail(err_);
    // The closing brace goes on a copy. A writer without members gives "{}".
    return out_ + "}";
  }

 private:
  std::string out_ = "{";
  Err err_;
};

std::string EncodeTexts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + jsondoc::QuoteString(texts[i]);
  return out + "]";
}

std::string EncodeLinkedResource(const LinkedResource& r) {
  // Without a Raw member there is no error to carry, so Finish always holds a text and can be
  // dereferenced at once. The other small encoders rely on the same rule.
  return *ObjectWriter().Text("id", r.ID).Text("type", r.Type).Text("name", r.Name, true).Finish();
}

std::string EncodeWebHook(const WebHook& hook) {
  ObjectWriter w;
  w.Text("verb", hook.Verb).Text("url", hook.URL);
  if (!hook.Headers.empty()) {
    std::string headers = "{";
    for (const auto& [name, values] : hook.Headers) {
      // A header without values is written as null, which ReadWebHook turns back into an empty
      // list.
      headers += (headers.size() > 1 ? "," : "") + jsondoc::QuoteString(name) + ":" +
                 (values.empty() ? std::string("null") : EncodeTexts(values));
    }
    w.Member("headers", headers + "}");
  }
  if (!hook.Body.empty()) w.Text("body", Base64Encode(hook.Body));
  return *w.Finish();
}

}  // namespace

// A null is accepted and leaves the record unchanged. The given path appears only in the error for
// a value of the wrong kind; errors in members are named from "TaskDef" on.
plovet::Error DecodeTaskDef(const jsondoc::Value& value, std::string_view path, TaskDef& out) {
  if (value.kind == Kind::Null) return {};
  if (value.kind != Kind::Object) return jsondoc::TypeError(value, jsondoc::Field{"TaskDef", path}, "TaskDef");
  ObjectReader r(value, "TaskDef", "");
  ReadTaskDef(r, out);
  return r.Finish();
}

Result<TaskShort> UnmarshalTaskShort(std::string_view body) {
  return UnmarshalObject<TaskShort>(body, "TaskShort", ReadTaskShort);
}

Result<TaskCollection> UnmarshalTaskCollection(std::string_view body) {
  // The size is taken from the document as it stands and is not compared with the number of items.
  return UnmarshalObject<TaskCollection>(body, "TaskCollection", [](ObjectReader& r, TaskCollection& out) {
    r.RecordList("items", out.Items, "[]Task", ReadTask).Int64("size", out.Size);
  });
}

// Uses the same keys as ReadTaskDef, so a change to one needs the matching change in the other.
// Empty optional parts, zero durations and zero counts are left out, while the four leading texts
// and the cancellable flag are written in every case.
Result<std::string> TaskDef::MarshalJSON() const {
  ObjectWriter w;
  w.Text("uuid", UUID).Text("type", Type).Text("queue", Queue).Text("priority", Priority);
  w.Dur("heartBeatInterval", HeartbeatIvl)
      .Dur("queueTimeout", QueueTimeout)
      .Dur("ackTimeout", AckTimeout)
      .Dur("execTimeout", ExecTimeout)
      .Dur("lifeTime", LifeTime);
  w.Int("maxAssignCount", MaxAssignCount, true).Int("maxFailCount", MaxFailCount, true);
  w.Bool("cancellable", Cancellable).Text("startedByUser", StartedBy, true);
  if (Policy) w.Member("policy", EncodeLinkedResource(*Policy));
  if (Resource) w.Member("resource", EncodeLinkedResource(*Resource));
  if (!Tags.empty()) w.Member("tags", EncodeTexts(Tags));
  if (Affinity) {
    w.Member("affinity",
             *ObjectWriter().Text("agentId", Affinity->AgentID).Text("clusterId", Affinity->ClusterID, true).Finish());
  }
  // An argument that cannot be encoded does not stop the method here. The writer keeps the error,
  // and the last Finish returns it.
  w.Raw("argument", Argument).Int("workflowId", WorkflowID, true);
  if (!Context.empty()) {
    // The map gets a writer of its own. Raw skips empty texts, so an empty entry is passed as
    // "null" to keep its name in the output.
    ObjectWriter context;
    for (const auto& [name, raw] : Context) {
      // A null inside the map is a value like any other and is written.
      context.Raw(name, raw.empty() ? std::string("null") : raw);
    }
    auto encoded = context.Finish();
    // Returned here because Member takes only finished text and could not carry the error of the
    // inner writer.
    if (!encoded) return encoded;
    w.Member("context", *encoded);
  }
  if (Progress) {
    w.Member("progress", *ObjectWriter().Int("current", Progress->Current).Int("total", Progress->Total).Finish());
  }
  if (WebHooks) {
    // Hooks that are set but have no cancel entry give an empty object, which keeps them apart
    // from hooks that are not set.
    ObjectWriter hooks;
    if (WebHooks->Cancel) hooks.Member("cancel", EncodeWebHook(*WebHooks->Cancel));
    w.Member("webHooks", *hooks.Finish());
  }
  return w.Finish();
}

std::string Error::String() const {
  // If the context cannot be encoded, "null" takes its place, so the method still returns a
  // complete line for a message.
  auto context = jsondoc::EncodeGeneric(Context);
  return "tmgr error: domain: " + Domain + ", reason: " + Code +
         ", context: " + (context ? *context : std::string("null"));
}

}  // namespace plovet::sched::ltm
