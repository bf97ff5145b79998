#pragma once

// The table of the configuration file's keys, nested ones included: the loader reads the values
// through it and the check finds the keys that it does not know. Internal to the config module.

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "config/decoder.h"
#include "config/inspect.h"

namespace plovet::config {

// A value of the file that could not be read, under its dotted key.
struct FieldError {
  std::string key;
  Error error;
};

// Reads every key of the table from the top-level mapping `root` into `out`. A value that cannot
// be read adds its error and leaves its field as it was; the others are still read. The errors
// come in the table's order.
std::vector<FieldError> DecodeFields(const YAML::Node& root, Decoded& out);

// The keys of the top-level mapping `root`, nested ones included, that the service ignores, in
// the document's order.
std::vector<IgnoredKey> FindIgnoredKeys(const YAML::Node& root);

}  // namespace plovet::config
