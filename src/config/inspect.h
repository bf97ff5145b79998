#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "config/config.h"

namespace plovet::config {

// A key of the configuration file that the service ignores: one that it does not know (a typo
// keeps the intended key at its default), or a repeat of a key of the same mapping, of which
// only the first is read.
struct IgnoredKey {
  std::string key;      // dotted from the top level: "log.levl", "policyMapping.policy.a.urii"
  int line = 0;         // of the key, from 1
  std::string nearest;  // an unknown key: the known key it most likely meant, dotted; empty if none
  int firstLine = 0;    // a repeated key: the line of the one that is read; 0 for an unknown key
};

// The configuration file as far as it can be read, with every fault where Load stops at the
// first: for the operator's check before a restart.
struct Inspection {
  // False when the file could not be found, read or parsed as a YAML mapping; then `errors` holds
  // that one fault and nothing else was looked at.
  bool parsed = false;
  // The values that could be read, defaults filled; a field whose value could not be read keeps
  // its default.
  Config config;
  // Each the text that Load fails with when it is the only fault, in the order Load meets them.
  std::vector<Error> errors;
  // The dotted keys whose values could not be read, or whose patterns are malformed.
  std::vector<std::string> faultyKeys;
  // In the file's order.
  std::vector<IgnoredKey> ignoredKeys;

  // Whether `key` (dotted) or a key under it is one of faultyKeys.
  bool Faulty(std::string_view key) const;
};

// Reads the file at `path` as Load does, except that only a regular file is read (a FIFO or a
// device could keep the check waiting); Load(path) fails with errors.front() when there is one.
Inspection Inspect(const std::string& path, const EnvLookup& env = ProcessEnv());

// Every key that the service reads, dotted. Under policyMapping, whose keys are policy-type
// patterns, the keys of a unit are written as "policyMapping.*.uri".
std::vector<std::string> KnownKeys();

}  // namespace plovet::config
