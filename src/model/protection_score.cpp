/*
 * Writes and reads the protection score document, and decides whether two sets of collected data
 * count as equal. Writing works from the inside out: each inner object is encoded to text and
 * handed to the enclosing writer as a ready value. Reading parses the text to a tree, then walks
 * it section by section, checking a node's kind before looking at its members and stopping at the
 * first error. Sections that are null or absent keep their defaults, so an optional section stays
 * empty and is written back as null.
 */
#include "model/protection_score.h"

#include "model/json_doc.h"

namespace plovet::model {

namespace {

using jsondoc::Field;
using jsondoc::Value;

// A tiny writer of JSON objects with keys in the order given.
class ObjectWriter {
 public:
  // Adds one member. The key is quoted here but encoded is inserted as it is, so it must already
  // be valid JSON. Keys are not checked for repeats.
  ObjectWriter& Raw(std::string_view key, std::string_view encoded) {
    // The text starts as "{", so a size above 1 means a member is already there and a comma is
    // due.
    out_ += out_.size() > 1 ? "," : "";
    out_ += jsondoc::QuoteString(key);
    out_ += ':';
    out_ += encoded;
    return *this;
  }
  ObjectWriter& Text(std::string_view key, std::string_view v) { return Raw(key, jsondoc::QuoteString(v)); }
  ObjectWriter& Int(std::string_view key, int64_t v) { return Raw(key, std::to_string(v)); }
  ObjectWriter& Bool(std::string_view key, bool v) { return Raw(key, v ? "true" : "false"); }
  // Returns a closed copy and leaves out_ itself open.
  std::string Done() { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

// Current 1 and Max 2 give {"current":1,"max":2}.
std::string EncodeValue(const ProtectionScoreValue& v) {
  return ObjectWriter().Int("current", v.Current).Int("max", v.Max).Done();
}

std::string EncodeEnabled(const ProtectionScoreEnabled& v) { return ObjectWriter().Bool("enabled", v.Enabled).Done(); }

// An empty optional is written as null, so its key stays in the document. encode is called only
// when there is a value.
template <class T, class F>
std::string EncodeOptional(const std::optional<T>& v, F encode) {
  return v ? encode(*v) : "null";
}

// No list gives null and an empty list gives [], a difference that Reader::Programs restores when
// the text is read back.
std::string EncodeList(const ProtectionScorePrograms::List& list) {
  if (!list) return "null";
  std::string out = "[";
  for (const auto& p : *list) {
    if (out.size() > 1) out += ',';
    out += ObjectWriter().Text("name", p.Name).Text("version", p.Version).Text("vendor", p.Vendor).Done();
  }
  return out + "]";
}

// Decoding: each function reads one object (null or absent leaves the target unchanged).
class Reader {
 public:
  // Sets present to false for a null or absent value, which is not an error. On an error present
  // is left as it was, so callers must test the error first, and must test present before they
  // dereference v.
  Error Object(const Value* v, const std::string& path, std::string_view type, bool& present) {
    auto r = jsondoc::ExpectObject(v, {"ProtectionScore", path}, type);
    if (!r) return r.error();
    present = *r;
    return {};
  }

  Error ScoreValue(const Value* v, const std::string& path, ProtectionScoreValue& out) {
    bool present = false;
    // Returns early in two cases: with the error, or with an empty err, meaning success, when
    // there is nothing to read and out keeps its values.
    if (Error err = Object(v, path, "model.ProtectionScoreValue", present); err || !present) return err;
    if (Error err = jsondoc::DecodeInt64(v->Get("current"), {"ProtectionScore", path + ".current"}, out.Current)) {
      return err;
    }
    return jsondoc::DecodeInt64(v->Get("max"), {"ProtectionScore", path + ".max"}, out.Max);
  }

  Error Enabled(const Value* v, const std::string& path, ProtectionScoreEnabled& out) {
    bool present = false;
    if (Error err = Object(v, path, "struct", present); err || !present) return err;
    return jsondoc::DecodeBool(v->Get("enabled"), {"ProtectionScore", path + ".enabled"}, out.Enabled);
  }

  // An absent list leaves out alone, an explicit null clears it, and an array replaces it. The
  // caller must pass a pointer that tells absent from null, since v != nullptr is what separates
  // the two.
  Error Programs(const Value* v, const std::string& path, ProtectionScorePrograms::List& out) {
    auto present = jsondoc::ExpectArray(v, {"ProtectionScore", path}, "[]model.ProtectionScoreProgramInfo");
    if (!present) return present.error();
    if (!*present) {
      if (v != nullptr) out.reset();
      return {};
    }
    std::vector<ProtectionScoreProgramInfo> list;
    // Collected aside, so an error in a later entry leaves out unchanged.
    for (const auto& item : v->items) {
      ProtectionScoreProgramInfo info;
      bool has = false;
      // All entries share one path, so an error such as details.programs.vpn.name does not say
      // which entry was wrong.
      if (Error err = Object(&item, path, "model.ProtectionScoreProgramInfo", has)) return err;
      if (has) {
        const std::pair<const char*, std::string*> texts[] = {
            {"name", &info.Name}, {"version", &info.Version}, {"vendor", &info.Vendor}};
        for (const auto& [key, target] : texts) {
          if (Error err = jsondoc::DecodeString(item.Get(key), {"ProtectionScore", path + "." + key}, *target)) {
            return err;
          }
        }
      }
      // A null entry is added too, with empty texts, so the list keeps its length.
      list.push_back(std::move(info));
    }
    out = std::move(list);
    return {};
  }
};

// Fills the optional sections one after another. Each is decoded into a local object and stored
// only when all its members were read, so a section is never stored half filled. The single
// present flag is set anew by each Object call and must be read before the next one.
Error DecodeDetails(const Value* v, ProtectionScoreDetails& d) {
  Reader r;
  bool present = false;
  if (Error err = r.Object(v, "details", "model.ProtectionScoreDetails", present); err || !present) return err;
  // May be a null pointer when the key is absent; it is dereferenced only under present.
  const Value* os = v->Get("os");
  if (Error err = r.Object(os, "details.os", "model.ProtectionScoreOS", present)) return err;
  if (present) {
    ProtectionScoreOS o;
    if (Error err = jsondoc::DecodeString(os->Get("name"), {"ProtectionScore", "details.os.name"}, o.Name)) return err;
    if (Error err = jsondoc::DecodeString(os->Get("version"), {"ProtectionScore", "details.os.version"}, o.Version)) {
      return err;
    }
    // Even {} sets the section: it is then written back as {"name":"","version":""} and not as
    // null.
    d.Os = o;
  }
  const Value* wd = v->Get("windows_defender");
  if (Error err = r.Object(wd, "details.windows_defender", "struct", present)) return err;
  if (present) {
    ProtectionScoreDefender o;
    // A switch that is absent keeps its default, and the section is still stored.
    if (Error err = r.Enabled(wd->Get("antivirus"), "details.windows_defender.antivirus", o.Antivirus)) return err;
    if (Error err = r.Enabled(wd->Get("antispyware"), "details.windows_defender.antispyware", o.Antispyware)) {
      return err;
    }
    d.WindowsDefender = o;
  }
  const Value* wf = v->Get("windows_firewall");
  if (Error err = r.Object(wf, "details.windows_firewall", "struct", present)) return err;
  if (present) {
    ProtectionScoreFirewall o;
    // The full path is passed down and Enabled adds its own key, so a bad value is reported at
    // details.windows_firewall.private_network.enabled.
    if (Error err = r.Enabled(wf->Get("private_network"), "details.windows_firewall.private_network",
                              o.PrivateNetwork)) {
      return err;
    }
    if (Error err = r.Enabled(wf->Get("public_network"), "details.windows_firewall.public_network",
                              o.PublicNetwork)) {
      return err;
    }
    d.WindowsFirewall = o;
  }
  const Value* wsb = v->Get("windows_server_backup");
  if (Error err = r.Object(wsb, "details.windows_server_backup", "struct", present)) return err;
  if (present) {
    ProtectionScoreServerBackup o;
    if (Error err = jsondoc::DecodeBool(wsb->Get("installed"),
                                        {"ProtectionScore", "details.windows_server_backup.installed"}, o.Installed)) {
      return err;
    }
    // Stored even if "installed" is absent, which keeps a section without a value apart from no
    // section at all.
    d.WindowsServerBackup = o;
  }
  const Value* bl = v->Get("bitlocker");
  if (Error err = r.Object(bl, "details.bitlocker", "struct", present)) return err;
  if (present) {
    ProtectionScoreBitlocker o;
    // The two counts are read independently; nothing here checks that the encrypted volumes do not
    // exceed the total.
    if (Error err = jsondoc::DecodeInt64(bl->Get("volumes"), {"ProtectionScore", "details.bitlocker.volumes"},
                                         o.Volumes)) {
      return err;
    }
    if (Error err = jsondoc::DecodeInt64(bl->Get("encrypted_volumes"),
                                         {"ProtectionScore", "details.bitlocker.encrypted_volumes"},
                                         o.EncryptedVolumes)) {
      return err;
    }
    if (Error err = jsondoc::DecodeBool(bl->Get("is_system_volume_encrypted"),
                                        {"ProtectionScore", "details.bitlocker.is_system_volume_encrypted"},
                                        o.IsSystemVolumeEncrypted)) {
      return err;
    }
    d.Bitlocker = o;
  }
  const Value* programs = v->Get("programs");
  if (Error err = r.Object(programs, "details.programs", "struct", present)) return err;
  // Programs is not optional, so its lists are decoded straight into d. After an error the earlier
  // lists stay set, and the caller must drop d, as ProtectionScoreFromJSON does by returning only
  // the error.
  if (present) {
    const std::pair<const char*, ProtectionScorePrograms::List*> lists[] = {
        {"antivirus", &d.Programs.Antivirus}, {"antispyware", &d.Programs.Antispyware},
        {"firewall", &d.Programs.Firewall},   {"backup", &d.Programs.Backup},
        {"vpn", &d.Programs.Vpn},             {"disk_encryption", &d.Programs.DiskEncryption},
    };
    for (const auto& [key, target] : lists) {
      // Uses Find because Programs needs to see an explicit null as something other than an absent
      // key.
      if (Error err = r.Programs(programs->Find(key), std::string("details.programs.") + key, *target)) return err;
    }
  }
  return {};
}

}  // namespace

// All six metrics are written, zeros included, under the same keys that ProtectionScoreFromJSON
// looks up; a new metric has to be added in both places.
std::string MarshalMetrics(const ProtectionScoreMetrics& m) {
  return ObjectWriter()
      .Raw("antimalware", EncodeValue(m.Antimalware))
      .Raw("backup", EncodeValue(m.Backup))
      .Raw("firewall", EncodeValue(m.Firewall))
      .Raw("vpn", EncodeValue(m.Vpn))
      .Raw("disk_encryption", EncodeValue(m.DiskEncryption))
      .Raw("ntlm", EncodeValue(m.Ntlm))
      .Done();
}

// Writes all six sections in a fixed order. The five optional ones become null when empty, while
// programs is always an object whose lists may each be null.
std::string ProtectionScoreDetails::MarshalJSON() const {
  const std::string programs = ObjectWriter()
                                   .Raw("antivirus", EncodeList(Programs.Antivirus))
                                   .Raw("antispyware", EncodeList(Programs.Antispyware))
                                   .Raw("firewall", EncodeList(Programs.Firewall))
                                   .Raw("backup", EncodeList(Programs.Backup))
                                   .Raw("vpn", EncodeList(Programs.Vpn))
                                   .Raw("disk_encryption", EncodeList(Programs.DiskEncryption))
                                   .Done();
  return ObjectWriter()
      .Raw("os", EncodeOptional(Os, [](const ProtectionScoreOS& o) {
             return ObjectWriter().Text("name", o.Name).Text("version", o.Version).Done();
           }))
      .Raw("windows_defender", EncodeOptional(WindowsDefender, [](const ProtectionScoreDefender& o) {
             return ObjectWriter()
                 .Raw("antivirus", EncodeEnabled(o.Antivirus))
                 .Raw("antispyware", EncodeEnabled(o.Antispyware))
                 .Done();
           }))
      .Raw("windows_firewall", EncodeOptional(WindowsFirewall, [](const ProtectionScoreFirewall& o) {
             return ObjectWriter()
                 .Raw("private_network", EncodeEnabled(o.PrivateNetwork))
                 .Raw("public_network", EncodeEnabled(o.PublicNetwork))
                 .Done();
           }))
      .Raw("windows_server_backup", EncodeOptional(WindowsServerBackup, [](const ProtectionScoreServerBackup& o) {
             return ObjectWriter().Bool("installed", o.Installed).Done();
           }))
      .Raw("bitlocker", EncodeOptional(Bitlocker, [](const ProtectionScoreBitlocker& o) {
             return ObjectWriter()
                 .Int("volumes", o.Volumes)
                 .Int("encrypted_volumes", o.EncryptedVolumes)
                 .Bool("is_system_volume_encrypted", o.IsSystemVolumeEncrypted)
                 .Done();
           }))
      .Raw("programs", programs)
      .Done();
}

// Builds the inner objects first, since Raw takes finished JSON. Numbers and texts that were never
// set appear as their defaults, so no key is left out.
std::string ProtectionScore::MarshalJSON() const {
  const std::string score =
      ObjectWriter().Raw("total", EncodeValue(Score.Total)).Raw("metrics", MarshalMetrics(Score.Metrics)).Done();
  const std::string alg =
      ObjectWriter().Int("server_version", Alg.ServerVersion).Int("client_version", Alg.ClientVersion).Done();
  return ObjectWriter().Text("id", ID).Raw("score", score).Raw("alg", alg).Raw("details", Details.MarshalJSON()).Done();
}

// Unknown keys are ignored and a null document gives a default score. ps is returned only after
// every section was read, so a caller gets either a whole score or an error.
Result<ProtectionScore> ProtectionScoreFromJSON(std::string_view text) {
  auto doc = jsondoc::Parse(text);
  if (!doc) return Fail(doc.error());
  ProtectionScore ps;
  Reader r;
  bool present = false;
  // The root has no member path, hence the empty one.
  if (Error err = r.Object(&*doc, "", "model.ProtectionScore", present)) return Fail(err);
  if (!present) return ps;
  const Value& d = *doc;
  if (Error err = jsondoc::DecodeString(d.Get("id"), {"ProtectionScore", "id"}, ps.ID)) return Fail(err);
  const Value* score = d.Get("score");
  if (Error err = r.Object(score, "score", "struct", present)) return Fail(err);
  if (present) {
    if (Error err = r.ScoreValue(score->Get("total"), "score.total", ps.Score.Total)) return Fail(err);
    const Value* metrics = score->Get("metrics");
    // Overwrites present while inside the branch it opened; this does no harm because the alg
    // section sets it again before it is next read.
    if (Error err = r.Object(metrics, "score.metrics", "struct", present)) return Fail(err);
    if (present) {
      ProtectionScoreMetrics& m = ps.Score.Metrics;
      // Pairs each key with its place inside ps, so one loop decodes all the metrics and they
      // share the same checks.
      const std::pair<const char*, ProtectionScoreValue*> values[] = {
          {"antimalware", &m.Antimalware}, {"backup", &m.Backup}, {"firewall", &m.Firewall},
          {"vpn", &m.Vpn}, {"disk_encryption", &m.DiskEncryption}, {"ntlm", &m.Ntlm},
      };
      for (const auto& [key, target] : values) {
        // ScoreValue extends this path, so a bad maximum for vpn is reported at
        // score.metrics.vpn.max.
        if (Error err = r.ScoreValue(metrics->Get(key), std::string("score.metrics.") + key, *target)) {
          return Fail(err);
        }
      }
    }
  }
  const Value* alg = d.Get("alg");
  if (Error err = r.Object(alg, "alg", "struct", present)) return Fail(err);
  if (present) {
    if (Error err = jsondoc::DecodeInt64(alg->Get("server_version"), {"ProtectionScore", "alg.server_version"},
                                         ps.Alg.ServerVersion)) {
      return Fail(err);
    }
    if (Error err = jsondoc::DecodeInt64(alg->Get("client_version"), {"ProtectionScore", "alg.client_version"},
                                         ps.Alg.ClientVersion)) {
      return Fail(err);
    }
  }
  if (Error err = DecodeDetails(d.Get("details"), ps.Details)) return Fail(err);
  return ps;
}

// Looks at content and not at identity: of the metrics headers only AlgVersion counts, so
// collections that differ just in their start and finish times are equal, and the score's ID is
// ignored.
bool GardixData::IsEqual(const GardixData& other) const {
  // Once both sides are known to agree on having metrics, testing one side is enough before both
  // are dereferenced.
  if (Metrics.has_value() != other.Metrics.has_value()) return false;
  if (Metrics && (Metrics->Headers.AlgVersion != other.Metrics->Headers.AlgVersion ||
                  !(Metrics->Data == other.Metrics->Data))) {
    return false;
  }
  if (ProtectionScore.has_value() != other.ProtectionScore.has_value()) return false;
  if (ProtectionScore) {
    // Works on copies, because the IDs are cleared before comparing and neither object may change.
    // The model:: prefix is needed since the member ProtectionScore hides the type of that name
    // here.
    model::ProtectionScore a = *ProtectionScore, b = *other.ProtectionScore;
    a.ID.clear();
    b.ID.clear();
    // Compares everything but the ID, so a field added to the score's equality also counts here.
    if (!(a == b)) return false;
  }
  return true;
}

}  // namespace plovet::model
