#pragma once

#include <mutex>
#include <string>

#include "base/error.h"

namespace plovet::metrics {

// Replaces the file at `path` with `text` atomically, as node_exporter's textfile collector needs:
// the text goes into a temporary file in the same directory ("." + name + ".XXXXXX", which the
// collector ignores), readable by everyone (0644), then is renamed over `path`. A reader sees the
// old page or the new one, never half of one; on failure the temporary file is removed.
Error WriteTextfile(const std::string& path, const std::string& text);

// MetricsTextfile is the service's file for node_exporter's textfile collector. Publish replaces
// it (WriteTextfile); Withdraw removes it when the service stops, so that no page of a stopped
// service passes for a running one, and refuses every later Publish (a step may still end while
// the service stops). Only a process that ends without stopping (a crash, SIGKILL, the watchdog's
// abort) leaves its last page behind, and one killed while writing its temporary file too; the first
// Publish of the next process removes such temporary files of the same path. Safe from any thread.
class MetricsTextfile {
 public:
  explicit MetricsTextfile(std::string path) : path_(std::move(path)) {}

  // Nothing once withdrawn.
  Error Publish(const std::string& text);
  // Removes the file; a file that is already gone is no error. Later calls do nothing.
  Error Withdraw();
  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  std::mutex mu_;
  bool withdrawn_ = false;
  bool swept_ = false;  // the temporary files that a killed writer left were removed
};

}  // namespace plovet::metrics
