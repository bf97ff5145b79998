#include "plan/plan_json.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/json_fields.h"

namespace plovet::plan {

// The tables of the plan's records, walked by the writer and the reader below.
constexpr auto WireFields(std::type_identity<PlannedChange>) {
  using T = PlannedChange;
  using jsonfields::Key;
  return jsonfields::Fields(
      "PlannedChange", Key("change", &T::change), Key("policyType", &T::policyType), Key("policyId", &T::policyId),
      Key("contextId", &T::contextId), Key("id", &T::id), Key("sequence", &T::sequence), Key("enabled", &T::enabled),
      Key("differs", &T::differs), Key("previousId", &T::previousId), Key("previousSequence", &T::previousSequence),
      Key("reason", &T::reason), Key("onUnit", &T::onUnit), Key("after", &T::after), Key("features", &T::features));
}
constexpr auto WireFields(std::type_identity<PlanSummary>) {
  using T = PlanSummary;
  using jsonfields::Key;
  return jsonfields::Fields("PlanSummary", Key("add", &T::add), Key("update", &T::update), Key("revoke", &T::revoke),
                            Key("unchanged", &T::unchanged));
}
constexpr auto WireFields(std::type_identity<Plan>) {
  using jsonfields::Key;
  return jsonfields::Fields("Plan", Key("applications", &Plan::applications), Key("features", &Plan::features),
                            Key("summary", &Plan::summary));
}

namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

class Writer {
 public:
  template <class T>
  void Field(std::string_view key, const T& value) {
    object_[std::string(key)] = Encode(value);
  }
  OrderedJson Finish() && { return std::move(object_); }

  template <class T>
  static OrderedJson Encode(const T& value) {
    if constexpr (jsonfields::Described<T>) {
      Writer nested;
      jsonfields::WriteFields(nested, jsonfields::kTableOf<T>, value);
      return std::move(nested).Finish();
    } else {
      return value;
    }
  }
  template <class T>
  static OrderedJson Encode(const std::optional<T>& value) {
    return value ? Encode(*value) : OrderedJson(nullptr);
  }
  template <class T>
  static OrderedJson Encode(const std::vector<T>& value) {
    OrderedJson list = OrderedJson::array();
    for (const T& item : value) list.push_back(Encode(item));
    return list;
  }

 private:
  OrderedJson object_ = OrderedJson::object();
};

class Reader {
 public:
  Reader(const Json& object, std::string_view record) : object_(object), record_(record) {}

  template <class T>
  void Field(std::string_view key, T& out) {
    auto it = object_.find(std::string(key));
    if (it == object_.end()) return;
    Error err = Decode(*it, out, record_ + "." + std::string(key));
    if (err && !err_) err_ = err;
  }
  Error Finish() const { return err_; }

  template <class T>
  static Error Decode(const Json& j, T& out, const std::string& where) {
    if constexpr (jsonfields::Described<T>) {
      if (!j.is_object()) return typeError(where, "an object");
      Reader nested(j, where);
      jsonfields::ReadFields(nested, jsonfields::kTableOf<T>, out);
      return nested.Finish();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return typeError(where, "true or false");
      out = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (!j.is_number_integer()) return typeError(where, "an integer");
      out = j.get<T>();
    } else {
      if (!j.is_string()) return typeError(where, "a text");
      out = j.get<std::string>();
    }
    return {};
  }
  template <class T>
  static Error Decode(const Json& j, std::optional<T>& out, const std::string& where) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return Decode(j, *out, where);
  }
  template <class T>
  static Error Decode(const Json& j, std::vector<T>& out, const std::string& where) {
    if (!j.is_array()) return typeError(where, "a list");
    out.assign(j.size(), T{});
    for (size_t i = 0; i < j.size(); ++i) {
      if (Error err = Decode(j[i], out[i], where)) return err;
    }
    return {};
  }

 private:
  static Error typeError(const std::string& where, const char* expected) {
    return Error("the plan's " + where + " is not " + expected);
  }

  const Json& object_;
  std::string record_;
  Error err_;
};

}  // namespace

std::string ToJson(const Plan& plan, bool pretty) {
  return Writer::Encode(plan).dump(pretty ? 2 : -1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Plan> FromJson(std::string_view text) {
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail(Error("the plan is not JSON"));
  Plan plan;
  if (Error err = Reader::Decode(doc, plan, "Plan")) return Fail(err);
  return plan;
}

}  // namespace plovet::plan
