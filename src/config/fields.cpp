/*
 * Describes the configuration file as one table of keys and derives three results from it: the
 * decoded values, the keys of a document that are not read, and the list of known dotted names.
 * DecodeFields, FindIgnoredKeys and KnownKeys run DecodeAll, WalkAll and ListAll over the same
 * table, and a section calls them again for its own keys with a longer prefix. A key added to the
 * table is therefore read, recognised and listed at once. Errors are collected and returned, so
 * one pass can report several.
 */
#include "config/fields.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "base/edit_distance.h"

namespace plovet::config {

namespace {

// Declared ahead because Field::walk takes it by reference, while the class itself comes further
// down.
class KeyWalk;

// One key of a mapping of the file. `Target` is what the mapping's values are read into.
template <class Target>
struct Field {
  // The name at its own level, without the prefix, compared with its case: level, not log.level.
  std::string key;
  // Reads the value into `target`, adding an error for each value that cannot be read; `name` is
  // the dotted key, which the error texts carry.
  std::function<void(const Decoder&, const YAML::Node& value, const std::string& name, Target& target,
                     std::vector<FieldError>& errors)>
      decode;
  // For a value with keys of its own: visits them. Null for a plain value.
  std::function<void(const YAML::Node& value, const std::string& name, KeyWalk& walk)> walk;
  // For a value with keys of its own: adds their dotted names. Null for a plain value.
  std::function<void(const std::string& name, std::vector<std::string>& out)> list;
};

// The order of the list is the order in which errors are reported and names are listed.
template <class Target>
using Fields = std::vector<Field<Target>>;

// Gathers the ignored keys while the mappings of a document are walked.
class KeyWalk {
 public:
  explicit KeyWalk(std::vector<std::string> known) : known_(std::move(known)) {
    // lastParts_ runs parallel to known_, so an index found in one is valid in the other.
    // log.level gives level. For a key without a dot rfind returns npos, and npos + 1 wraps round
    // to 0, so the whole key is kept.
    for (const std::string& key : known_) lastParts_.push_back(key.substr(key.rfind('.') + 1));
  }

  // `text` at `prefix` is no key of the table; `siblings` are those that may stand there. The
  // nearest sibling is the likeliest meaning; failing that, a key of the same name elsewhere
  // (a key written at the wrong level).
  void Unknown(const std::string& prefix, const std::string& text, int line, const std::vector<std::string>& siblings) {
    // The 0 stands in the place of the first line, which is given for repeated keys only.
    IgnoredKey ignored{prefix + text, line, "", 0};
    if (std::string sibling = Nearest(text, siblings); !sibling.empty()) {
      ignored.nearest = prefix + sibling;
    } else if (std::string part = Nearest(text, lastParts_); !part.empty()) {
      // Leads from the bare name back to a full key. Several keys may end alike, and the first in
      // table order wins: maxRetryCount becomes polmClient.maxRetryCount, not the one of
      // unitClient.
      for (size_t i = 0; i < known_.size(); ++i) {
        if (lastParts_[i] == part) {
          ignored.nearest = known_[i];
          break;
        }
      }
    }
    keys.push_back(std::move(ignored));
  }

  // No nearest key is given, since what matters here is where the key stood first and not how it
  // is spelled.
  void Repeated(const std::string& key, int line, int firstLine) { keys.push_back({key, line, "", firstLine}); }

  // Public so that FindIgnoredKeys can move the result out after the walk.
  std::vector<IgnoredKey> keys;

 private:
  std::vector<std::string> known_;
  std::vector<std::string> lastParts_;
};

// Counts from 1 as Decoder::Fault does, so ignored keys and errors point to lines in the same way.
int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// Goes by the table and not by the document: unknown keys are not noticed here, and a missing key
// still reaches its decoder, as an undefined node. A field that fails does not stop those after
// it. The map is const so that looking up a missing key cannot add it to the document.
template <class Target>
void DecodeAll(const Decoder& d, const YAML::Node& map, const std::string& prefix, const Fields<Target>& fields,
               Target& target, std::vector<FieldError>& errors) {
  for (const Field<Target>& field : fields) field.decode(d, map[field.key], prefix + field.key, target, errors);
}

// Goes by the document and not by the table, which is how it meets keys that DecodeAll never asks
// for. Findings come in the order of the document.
template <class Target>
void WalkAll(const YAML::Node& map, const std::string& prefix, const Fields<Target>& fields, KeyWalk& walk) {
  // A value of the wrong type has no keys to judge; decoding reports it as an error.
  if (!map.IsMap()) return;
  std::vector<std::string> siblings;
  for (const Field<Target>& field : fields) siblings.push_back(field.key);
  std::map<std::string, int> seen;
  for (const auto& pair : map) {
    const int line = LineOf(pair.first);
    if (!pair.first.IsScalar()) {
      // Such a key has no text of its own to compare, so it gets a placeholder name and no
      // siblings.
      walk.Unknown(prefix, pair.first.IsSequence() ? "(a list)" : pair.first.IsMap() ? "(a mapping)" : "(null)", line, {});
      continue;
    }
    const std::string& text = pair.first.Scalar();
    if (auto [first, fresh] = seen.emplace(text, line); !fresh) {
      walk.Repeated(prefix + text, line, first->second);
      continue;
    }
    const Field<Target>* field = nullptr;
    for (const Field<Target>& candidate : fields) {
      if (candidate.key == text) field = &candidate;
    }
    if (field == nullptr) {
      walk.Unknown(prefix, text, line, siblings);
    } else if (field->walk) {
      field->walk(pair.second, prefix + text, walk);
    }
  }
}

// Goes depth first, so a section's name comes right before the names of its own keys.
template <class Target>
void ListAll(const std::string& prefix, const Fields<Target>& fields, std::vector<std::string>& out) {
  for (const Field<Target>& field : fields) {
    out.push_back(prefix + field.key);
    if (field.list) field.list(prefix + field.key, out);
  }
}

// A plain value, read by `read`.
template <class Target>
Field<Target> Leaf(std::string key,
                   std::function<Error(const Decoder&, const YAML::Node&, const std::string& name, Target&)> read) {
  // walk and list stay empty, which tells WalkAll and ListAll that there is nothing below this
  // key.
  Field<Target> field;
  field.key = std::move(key);
  field.decode = [read](const Decoder& d, const YAML::Node& value, const std::string& name, Target& target,
                        std::vector<FieldError>& errors) {
    if (Error err = read(d, value, name, target)) errors.push_back({name, std::move(err)});
  };
  return field;
}

// The plain values by type; `get` gives the field of the target that the value is read into.
template <class Target, class Get>
Field<Target> Text(std::string key, Get get) {
  // `get` must return a reference to the field. The readers take a non-const reference and write
  // through it, so a getter that returned a copy would not compile.
  return Leaf<Target>(std::move(key), [get](const Decoder& d, const YAML::Node& v, const std::string& n, Target& t) {
    return d.String(v, n, get(t));
  });
}

// The range is not checked here: a port of 65536 decodes without error and is refused by
// ValidateForRun.
template <class Target, class Get>
Field<Target> Integer(std::string key, Get get) {
  return Leaf<Target>(std::move(key), [get](const Decoder& d, const YAML::Node& v, const std::string& n, Target& t) {
    return d.Int(v, n, get(t));
  });
}

// yaml-cpp accepts yes, no, on and off besides true and false.
template <class Target, class Get>
Field<Target> Boolean(std::string key, Get get) {
  return Leaf<Target>(std::move(key), [get](const Decoder& d, const YAML::Node& v, const std::string& n, Target& t) {
    return d.Bool(v, n, get(t));
  });
}

// A number such as 300 needs a unit here; bare nanoseconds are taken by syncBackoffIntervals
// alone.
template <class Target, class Get>
Field<Target> Dur(std::string key, Get get) {
  return Leaf<Target>(std::move(key), [get](const Decoder& d, const YAML::Node& v, const std::string& n, Target& t) {
    return d.Dur(v, n, get(t));
  });
}

// An item that is no text fails the whole key with one error, which carries the name of the list.
template <class Target, class Get>
Field<Target> Texts(std::string key, Get get) {
  return Leaf<Target>(std::move(key), [get](const Decoder& d, const YAML::Node& v, const std::string& n, Target& t) {
    return d.Strings(v, n, get(t));
  });
}

// A mapping with keys of its own, read into the same target.
template <class Target>
Field<Target> Section(std::string key, Fields<Target> fields) {
  // The three functions below share this table. std::function copies its callable along with the
  // field, and the shared pointer keeps such copies from duplicating the nested table.
  auto nested = std::make_shared<const Fields<Target>>(std::move(fields));
  Field<Target> field;
  field.key = std::move(key);
  field.decode = [nested](const Decoder& d, const YAML::Node& value, const std::string& name, Target& target,
                          std::vector<FieldError>& errors) {
    if (Error err = d.Map(value, name)) {
      errors.push_back({name, std::move(err)});
    } else if (!Decoder::Absent(value)) {
      // The decoders of an absent section do not run. Without polmClient, for example,
      // retryable_codes_present keeps its initial false.
      DecodeAll(d, value, name + ".", *nested, target, errors);
    }
  };
  field.walk = [nested](const YAML::Node& value, const std::string& name, KeyWalk& walk) {
    WalkAll(value, name + ".", *nested, walk);
  };
  field.list = [nested](const std::string& name, std::vector<std::string>& out) { ListAll(name + ".", *nested, out); };
  return field;
}

// syncBackoffIntervals: durations, or whole numbers of nanoseconds.
Field<Decoded> SyncBackoffIntervals() {
  // The list [1000000000, 5s, 0] gives 1s, 5s and 0s. Items have no name of their own, so an error
  // carries that of the list.
  return Leaf<Decoded>("syncBackoffIntervals",
                       [](const Decoder& d, const YAML::Node& v, const std::string& n, Decoded& o) {
                         return d.List(v, n, o.config.SyncBackoffIntervals, [&](const YAML::Node& item, Duration& out) {
                           return d.DurOrNanos(item, n, out);
                         });
                       });
}

// polmClient.retryableCodes: its absence, not its emptiness, gives the default codes.
Field<Decoded> RetryableCodes() {
  return Leaf<Decoded>("retryableCodes", [](const Decoder& d, const YAML::Node& v, const std::string& n, Decoded& o) {
    // Set before the list is read and independent of its result: [] counts as present, while a key
    // with nothing after the colon does not.
    o.retryable_codes_present = !Decoder::Absent(v);
    return d.List(v, n, o.config.POLMClient.RetryableCodes,
                  [&](const YAML::Node& item, int& code) { return d.Int(item, n, code); });
  });
}

// The keys of one unit of a policyMapping list.
Fields<ComponentUri> UnitFields() {
  // The target is a ComponentUri and not Decoded, because each unit is filled on its own before it
  // joins the list of its entry.
  return {
      Text<ComponentUri>("uri", [](ComponentUri& u) -> auto& { return u.Uri; }),
      Boolean<ComponentUri>("optional", [](ComponentUri& u) -> auto& { return u.Optional; }),
  };
}

// policyMapping: its keys are policy-type patterns, each at most once, and each value a list of units.
Field<Decoded> PolicyMappingField() {
  auto units = std::make_shared<const Fields<ComponentUri>>(UnitFields());
  // Built by hand and not with Section, because the keys are patterns chosen in the file and
  // cannot be looked up in a table.
  Field<Decoded> field;
  field.key = "policyMapping";
  field.decode = [units](const Decoder& d, const YAML::Node& node, const std::string& name, Decoded& out,
                         std::vector<FieldError>& errors) {
    if (Error err = d.Map(node, name)) {
      errors.push_back({name, std::move(err)});
      return;
    }
    if (Decoder::Absent(node)) return;
    // yaml-cpp hands over both pairs when a key is repeated, so duplicates have to be caught here.
    std::set<std::string> seen;
    // Walking the node keeps the order of the file in PolicyMapping, so policy.zeta can stand
    // before policy.*.
    for (const auto& pair : node) {
      if (!pair.first.IsScalar()) {
        errors.push_back({name, d.Fault(pair.first, name, "a policy type must be a text")});
        continue;
      }
      PolicyMappingEntry entry;
      entry.Pattern = pair.first.Scalar();
      // The pattern is noted before its units are read, so a repeat is reported even when the
      // first entry turns out to be unreadable.
      if (!seen.insert(entry.Pattern).second) {
        errors.push_back({name, d.Fault(pair.first, name, "policy type " + Quote(entry.Pattern) + " is mapped twice")});
        continue;
      }
      // The pattern goes into the name as it is: policy.* gives policyMapping.policy.*.
      const std::string key = name + "." + entry.Pattern;
      Error err = d.List(pair.second, key, entry.Units, [&](const YAML::Node& item, ComponentUri& unit) {
        if (Error e = d.Map(item, key)) return e;
        if (Decoder::Absent(item)) return Error();
        // DecodeAll collects errors, but List accepts one per item, so only the first is passed
        // on. If uri and optional are both wrong, the error for uri is reported, as it comes first
        // in UnitFields.
        std::vector<FieldError> itemErrors;
        DecodeAll(d, item, key + ".", *units, unit, itemErrors);
        return itemErrors.empty() ? Error() : itemErrors.front().error;
      });
      if (err) {
        errors.push_back({key, std::move(err)});
        // An entry with an unreadable unit is dropped whole, and the loop goes on so that faults
        // in later entries are reported too.
        continue;
      }
      out.config.PolicyMapping.push_back(std::move(entry));
    }
  };
  field.walk = [units](const YAML::Node& node, const std::string& name, KeyWalk& walk) {
    if (!node.IsMap()) return;
    for (const auto& pair : node) {
      // The patterns themselves are never unknown; only the keys inside the units are checked.
      // Values of the wrong type are passed over because decoding reports them.
      if (!pair.first.IsScalar() || !pair.second.IsSequence()) continue;
      // The name carries the real pattern: a key url below policy.* appears as
      // policyMapping.policy.*.url.
      for (const auto& item : pair.second) WalkAll(item, name + "." + pair.first.Scalar() + ".", *units, walk);
    }
  };
  // Here a star stands for whatever pattern the file holds, giving policyMapping.*.uri and
  // policyMapping.*.optional.
  field.list = [units](const std::string& name, std::vector<std::string>& out) { ListAll(name + ".*.", *units, out); };
  return field;
}

// Every key of the file, in the order the loader reads them.
const Fields<Decoded>& ConfigFields() {
  using D = Decoded;
  // Built on the first call and only read afterwards; C++ makes the initialisation of a local
  // static safe across threads. The getters spell out `auto&` because a lambda would otherwise
  // return a copy.
  static const Fields<Decoded> fields = {
      Text<D>("unitName", [](D& o) -> auto& { return o.config.UnitName; }),
      Text<D>("address", [](D& o) -> auto& { return o.config.Address; }),
      Integer<D>("port", [](D& o) -> auto& { return o.config.Port; }),
      Text<D>("baseUrl", [](D& o) -> auto& { return o.config.BaseURL; }),
      Text<D>("databaseFile", [](D& o) -> auto& { return o.config.DatabaseFile; }),
      Section<D>("log",
                 {
                     Text<D>("type", [](D& o) -> auto& { return o.config.Log.Type; }),
                     Text<D>("level", [](D& o) -> auto& { return o.config.Log.Level; }),
                     Text<D>("format", [](D& o) -> auto& { return o.config.Log.Format; }),
                     Text<D>("fileName", [](D& o) -> auto& { return o.config.Log.Filename; }),
                     Integer<D>("maxSize", [](D& o) -> auto& { return o.config.Log.MaxSize; }),
                     Integer<D>("maxAge", [](D& o) -> auto& { return o.config.Log.MaxAge; }),
                     Integer<D>("maxBackups", [](D& o) -> auto& { return o.config.Log.MaxBackups; }),
                     Boolean<D>("compress", [](D& o) -> auto& { return o.config.Log.Compress; }),
                 }),
      Boolean<D>("gardixEnabled", [](D& o) -> auto& { return o.config.GardixEnabled; }),
      SyncBackoffIntervals(),
      Dur<D>("pullInterval", [](D& o) -> auto& { return o.config.PullInterval; }),
      Dur<D>("pushInterval", [](D& o) -> auto& { return o.config.PushInterval; }),
      Dur<D>("reportInterval", [](D& o) -> auto& { return o.config.ReportInterval; }),
      Dur<D>("delayToRevoke", [](D& o) -> auto& { return o.config.DelayToRevoke; }),
      Dur<D>("metricCollectingInterval", [](D& o) -> auto& { return o.config.MetricCollectingInterval; }),
      Dur<D>("unitRequestTimeout", [](D& o) -> auto& { return o.config.UnitRequestTimeout; }),
      Dur<D>("serviceRequestTimeout", [](D& o) -> auto& { return o.config.ServiceRequestTimeout; }),
      Section<D>("polmClient",
                 {
                     Integer<D>("maxRetryCount", [](D& o) -> auto& { return o.config.POLMClient.MaxRetryCount; }),
                     Dur<D>("backoffInterval", [](D& o) -> auto& { return o.config.POLMClient.BackoffInterval; }),
                     Boolean<D>("forceCloudPOLM", [](D& o) -> auto& { return o.config.POLMClient.ForceCloudPOLM; }),
                     RetryableCodes(),
                 }),
      Section<D>("unitClient",
                 {
                     Integer<D>("maxRetryCount", [](D& o) -> auto& { return o.config.UnitClient.MaxRetryCount; }),
                     Dur<D>("backoffInterval", [](D& o) -> auto& { return o.config.UnitClient.BackoffInterval; }),
                 }),
      Section<D>("deployBackoff",
                 {
                     Dur<D>("initialInterval", [](D& o) -> auto& { return o.config.DeployBackoff.InitialInterval; }),
                     Dur<D>("ceiling", [](D& o) -> auto& { return o.config.DeployBackoff.Ceiling; }),
                 }),
      PolicyMappingField(),
      Texts<D>("schedulePolicies", [](D& o) -> auto& { return o.config.SchedulePolicies; }),
      Texts<D>("reportPolicies", [](D& o) -> auto& { return o.config.ReportPolicies; }),
      Texts<D>("singleTryPolicies", [](D& o) -> auto& { return o.config.SingleTryPolicies; }),
      Text<D>("orvaneSocket", [](D& o) -> auto& { return o.config.OrvaneSocket; }),
      Text<D>("kalvetPath", [](D& o) -> auto& { return o.config.KalvetPath; }),
      Dur<D>("kalvetTimeout", [](D& o) -> auto& { return o.config.KalvetTimeout; }),
      // Metrics.
      Text<D>("metricsTextfile", [](D& o) -> auto& { return o.config.MetricsTextfile; }),
      // Local API.
      Texts<D>("localApiUsers", [](D& o) -> auto& { return o.config.LocalApiUsers; }),
      Boolean<D>("localApiAllowRemote", [](D& o) -> auto& { return o.config.LocalApiAllowRemote; }),
      // Pacing against the policy manager.
      Dur<D>("pullSplay", [](D& o) -> auto& { return o.config.PullSplay; }),
      Boolean<D>("retryJitter", [](D& o) -> auto& { return o.config.RetryJitter; }),
      Boolean<D>("honorRetryAfter", [](D& o) -> auto& { return o.config.HonorRetryAfter; }),
      // The local history.
      Integer<D>("historyMaxEvents", [](D& o) -> auto& { return o.config.HistoryMaxEvents; }),
      Dur<D>("historyMaxAge", [](D& o) -> auto& { return o.config.HistoryMaxAge; }),
  };
  return fields;
}

}  // namespace

// An empty result means that the whole table was read. When there are errors, `out` still holds
// the values that could be read. The root must be a mapping or empty: its type is not checked
// here, and yaml-cpp throws when a key is looked up in a scalar.
std::vector<FieldError> DecodeFields(const YAML::Node& root, Decoded& out) {
  std::vector<FieldError> errors;
  DecodeAll(Decoder(), root, "", ConfigFields(), out, errors);
  return errors;
}

// The walk gets the full list of known keys so that a hint can point to another level: level
// written at the top can lead to log.level.
std::vector<IgnoredKey> FindIgnoredKeys(const YAML::Node& root) {
  KeyWalk walk(KnownKeys());
  WalkAll(root, "", ConfigFields(), walk);
  // Moved explicitly, because returning a member of a local object would copy the vector.
  return std::move(walk.keys);
}

// Sections count as keys too, so the result holds log as well as log.type. The list is built anew
// on each call and belongs to the caller.
std::vector<std::string> KnownKeys() {
  std::vector<std::string> keys;
  ListAll("", ConfigFields(), keys);
  return keys;
}

}  // namespace plovet::config
