#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rfc3339.h"
#include "model/metrics_collection.h"

namespace plovet::model {

// JSON: {"current": int, "max": int}.
struct ProtectionScoreValue {
  int64_t Current = 0;
  int64_t Max = 0;
  friend bool operator==(const ProtectionScoreValue&, const ProtectionScoreValue&) = default;
};

// JSON: {"name", "version", "vendor"}.
struct ProtectionScoreProgramInfo {
  std::string Name{};
  std::string Version{};
  std::string Vendor{};
  friend bool operator==(const ProtectionScoreProgramInfo&, const ProtectionScoreProgramInfo&) = default;
};

struct ProtectionScoreMetrics {
  ProtectionScoreValue Antimalware{}, Backup{}, Firewall{}, Vpn{}, DiskEncryption{}, Ntlm{};
  friend bool operator==(const ProtectionScoreMetrics&, const ProtectionScoreMetrics&) = default;
};

struct ProtectionScoreScore {
  ProtectionScoreValue Total{};
  ProtectionScoreMetrics Metrics{};
  friend bool operator==(const ProtectionScoreScore&, const ProtectionScoreScore&) = default;
};

struct ProtectionScoreAlg {
  int64_t ServerVersion = 0;
  int64_t ClientVersion = 0;
  friend bool operator==(const ProtectionScoreAlg&, const ProtectionScoreAlg&) = default;
};

struct ProtectionScoreOS {
  std::string Name{}, Version{};
  friend bool operator==(const ProtectionScoreOS&, const ProtectionScoreOS&) = default;
};

struct ProtectionScoreEnabled {
  bool Enabled = false;
  friend bool operator==(const ProtectionScoreEnabled&, const ProtectionScoreEnabled&) = default;
};

struct ProtectionScoreDefender {
  ProtectionScoreEnabled Antivirus{}, Antispyware{};
  friend bool operator==(const ProtectionScoreDefender&, const ProtectionScoreDefender&) = default;
};

struct ProtectionScoreFirewall {
  ProtectionScoreEnabled PrivateNetwork{}, PublicNetwork{};
  friend bool operator==(const ProtectionScoreFirewall&, const ProtectionScoreFirewall&) = default;
};

struct ProtectionScoreServerBackup {
  bool Installed = false;
  friend bool operator==(const ProtectionScoreServerBackup&, const ProtectionScoreServerBackup&) = default;
};

struct ProtectionScoreBitlocker {
  int64_t Volumes = 0;
  int64_t EncryptedVolumes = 0;
  bool IsSystemVolumeEncrypted = false;
  friend bool operator==(const ProtectionScoreBitlocker&, const ProtectionScoreBitlocker&) = default;
};

// Lists of programs; an absent list (written null) differs from an empty one.
struct ProtectionScorePrograms {
  using List = std::optional<std::vector<ProtectionScoreProgramInfo>>;
  List Antivirus{}, Antispyware{}, Firewall{}, Backup{}, Vpn{}, DiskEncryption{};
  friend bool operator==(const ProtectionScorePrograms&, const ProtectionScorePrograms&) = default;
};

// Optional parts are written as null when absent.
struct ProtectionScoreDetails {
  std::optional<ProtectionScoreOS> Os{};
  std::optional<ProtectionScoreDefender> WindowsDefender{};
  std::optional<ProtectionScoreFirewall> WindowsFirewall{};
  std::optional<ProtectionScoreServerBackup> WindowsServerBackup{};
  std::optional<ProtectionScoreBitlocker> Bitlocker{};
  ProtectionScorePrograms Programs{};
  friend bool operator==(const ProtectionScoreDetails&, const ProtectionScoreDetails&) = default;

  // The JSON form: {"os","windows_defender","windows_firewall","windows_server_backup","bitlocker","programs"}.
  std::string MarshalJSON() const;
};

// ProtectionScore is the score the scoring service computed for a set of measurements.
// JSON keys: "id", "score" {"total", "metrics"}, "alg" {"server_version", "client_version"}, "details".
struct ProtectionScore {
  std::string ID{};
  ProtectionScoreScore Score{};
  ProtectionScoreAlg Alg{};
  ProtectionScoreDetails Details{};
  friend bool operator==(const ProtectionScore&, const ProtectionScore&) = default;

  std::string MarshalJSON() const;
};

Result<ProtectionScore> ProtectionScoreFromJSON(std::string_view text);
// {"antimalware": {...}, "backup", "firewall", "vpn", "disk_encryption", "ntlm"}.
std::string MarshalMetrics(const ProtectionScoreMetrics& metrics);

// GardixData is the collected measurements with the score they were given.
struct GardixData {
  std::optional<CollectionDataResult> Metrics{};
  std::optional<model::ProtectionScore> ProtectionScore{};

  // Deep comparison that ignores ProtectionScore.ID, Metrics.Errors and the collection's start and
  // finish times; two absent parts are equal, an absent and a present part are not.
  bool IsEqual(const GardixData& other) const;
};

}  // namespace plovet::model
