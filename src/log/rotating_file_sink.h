#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "log/logger.h"

namespace plovet::log {

struct RotatingFileOptions {
  std::string filename;
  int64_t max_size_bytes = 100 * 1024 * 1024;
  int max_age_days = 0;  // 0 keeps rotated files regardless of age
  int max_backups = 0;   // 0 keeps every rotated file
  bool compress = false; // gzip rotated files
};

// RotatingFileSink appends records to a log file, creating the file and its directory on the
// first write. When a record would take the file past its size limit, the file is renamed to
// <name>-<UTC yyyy-mm-ddThh-mm-ss.mmm><ext> (the next free millisecond when that name is taken)
// and a new one started; then rotated files beyond the
// backup count or older than the age limit are removed and the rest gzipped when asked. Each
// record is written through with one write call; nothing is buffered. Safe for concurrent use.
// Failures are reported on standard error (a logger has nowhere else to report them).
class RotatingFileSink final : public Sink {
 public:
  RotatingFileSink(RotatingFileOptions options, std::shared_ptr<const Clock> clock);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  void Write(std::string_view line) override;
  void Sync() override;

  // Like Write, with the failure returned instead of reported.
  Error TryWrite(std::string_view line);

 private:
  Error OpenExistingOrNew(size_t write_len);
  Error OpenNew();
  Error Rotate();
  void CloseFile();
  void RemoveAndCompressOldFiles();

  const RotatingFileOptions options_;
  const std::shared_ptr<const Clock> clock_;
  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace plovet::log
