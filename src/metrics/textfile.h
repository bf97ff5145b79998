#pragma once

#include <string>

#include "base/error.h"

namespace plovet::metrics {

// Replaces the file at `path` with `text` atomically, as node_exporter's textfile collector needs:
// the text goes into a temporary file in the same directory ("." + name + ".XXXXXX", which the
// collector ignores), readable by everyone (0644), then is renamed over `path`. A reader sees the
// old page or the new one, never half of one; on failure the temporary file is removed.
Error WriteTextfile(const std::string& path, const std::string& text);

}  // namespace plovet::metrics
