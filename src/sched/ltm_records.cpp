#include "sched/ltm_records.h"

#include "base/base64.h"
#include "base/json_fields.h"
#include "sched/ltm_json.h"

namespace plovet::sched::ltm {

namespace {

using jsondoc::Kind;
using jsondoc::Value;
using Err = plovet::Error;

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
  // If the context cannot be encoded, "null" takes its place, so the method still returns a
  // complete line for a message.
  auto context = jsondoc::EncodeGeneric(Context);
  return "tmgr error: domain: " + Domain + ", reason: " + Code +
         ", context: " + (context ? *context : std::string("null"));
}

}  // namespace plovet::sched::ltm
