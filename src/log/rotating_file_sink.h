#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "log/logger.h"
#include "log/write_failure_report.h"

namespace plovet::log {

struct RotatingFileOptions {
  std::string filename;
  int64_t max_size_bytes = 100 * 1024 * 1024;
  int max_age_days = 0;  // 0 keeps rotated files regardless of age
  int max_backups = 0;   // 0 keeps every rotated file
  bool compress = false; // gzip rotated files
};

// Compresses the rotated file `src` into `dst` and removes `src`.
using Compressor = std::function<Error(const std::string& src, const std::string& dst)>;

// The compressor of rotated files: gzip, keeping the file's permissions.
Error GzipFile(const std::string& src, const std::string& dst);

// RotatingFileSink appends records to a log file, creating the file and its directory on the
// first write. When a record would take the file past its size limit, the file is renamed to
// <name>-<UTC yyyy-mm-ddThh-mm-ss.mmm><ext> (the next free millisecond when that name is taken)
// and a new one started. Each record is written through with one write call; nothing is
// buffered. Safe for concurrent use.
// The clean-up of rotated files (those beyond the backup count or older than the age limit are
// removed, the rest compressed when asked) runs on a worker thread of the sink, outside the lock
// that writers take, so compressing a large file never stalls logging; the worker is started at
// the first clean-up and joined by the destructor, which first finishes the clean-up asked for.
// When no thread can be created the clean-up runs on the writing thread.
// Failures are reported on the error output (a logger has nowhere else to report them): those of
// records that cannot be written through a WriteFailureReport (the first at once, then a count of
// the lost records at most once a minute, and a line when writing works again), those of the
// clean-up as they come. The error output is standard error unless `errors` is given.
class RotatingFileSink final : public Sink {
 public:
  RotatingFileSink(RotatingFileOptions options, std::shared_ptr<const Clock> clock, Compressor compress = nullptr,
                   std::shared_ptr<Sink> errors = nullptr);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

  void Write(std::string_view line) override;
  void Sync() override;

  // Like Write, with the failure returned instead of reported.
  Error TryWrite(std::string_view line);

  // Blocks until the clean-up of rotated files asked for so far has run.
  void WaitForCleanUp();

 private:
  // Opens the file (OpenFile), then asks for a clean-up of rotated files.
  Error OpenExistingOrNew(size_t write_len);
  // Appends to the existing file, or rotates it first when the record would take it past the
  // limit, or starts a new one.
  Error OpenFile(size_t write_len);
  Error OpenNew();
  Error Rotate();
  void CloseFile();
  // Asks the worker for a clean-up of rotated files; called with mu_ held.
  void ScheduleCleanUp();
  void CleanUpLoop();
  void RemoveAndCompressOldFiles();
  void Report(const Error& err);

  const RotatingFileOptions options_;
  const std::shared_ptr<const Clock> clock_;
  const Compressor compress_;
  const std::shared_ptr<Sink> errors_;
  WriteFailureReport writeFailures_;
  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;

  // The clean-up worker. Lock order: mu_, then cleanup_mu_; the worker never takes mu_.
  std::mutex cleanup_mu_;
  std::condition_variable cleanup_cv_;
  uint64_t cleanups_asked_ = 0;
  uint64_t cleanups_done_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace plovet::log
