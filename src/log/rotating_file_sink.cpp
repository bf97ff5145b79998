/*
 * Appends records to a log file and, when the next one would not fit, renames the file with a UTC
 * stamp and starts a fresh one. Write goes through TryWrite, which holds mu_ while it opens,
 * rotates and writes; opening or rotating then raises a request counter under cleanup_mu_. The
 * worker compares that counter with the count of finished requests and removes or compresses
 * rotated files while holding neither lock. Rotated files are found by parsing their names, so a
 * new process also cleans up what an earlier one left.
 */
#include "log/rotating_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "log/stdout_sink.h"

namespace plovet::log {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompressSuffix = ".gz";

// Reads errno when called, so it must come before any other call that could change it.
std::string Errno(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// The base name without its extension, and the extension (".log" for alpha.log).
struct NameParts {
  std::string dir;
  std::string prefix;
  std::string ext;
};

// "/var/log/alpha.log" gives dir "/var/log", prefix "alpha-" and ext ".log"; a bare "alpha.log"
// gets "." as its directory. The dash in the prefix keeps the live file out of the list of rotated
// ones.
NameParts SplitName(const std::string& filename) {
  fs::path p(filename);
  NameParts parts;
  parts.dir = p.parent_path().string();
  if (parts.dir.empty()) parts.dir.assign(1, '.');
  parts.ext = p.extension().string();
  std::string base = p.filename().string();
  parts.prefix.assign(base, 0, base.size() - parts.ext.size());
  parts.prefix.push_back('-');
  return parts;
}

std::string FormatBackupTime(SystemTime t) {
  // Rounding down, not towards zero, keeps the millisecond part within 0 to 999 even for times
  // before 1970.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  const time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count());
}

// The inverse of FormatBackupTime; text that is not exactly such a stamp gives nullopt, which is
// how foreign files are told apart.
std::optional<SystemTime> ParseBackupTime(std::string_view text) {
  if (text.size() != 23) return std::nullopt;
  int year, mon, day, hour, min, sec, millis;
  char rest;
  const std::string s(text);
  // The final %c catches anything after the milliseconds, so exactly seven conversions mean the
  // text ended there.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &year, &mon, &day, &hour, &min, &sec, &millis, &rest) !=
      7) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC and carries excess over: 2026-02-30 becomes 2 March, which
  // formats differently and is turned down below.
  const time_t tt = timegm(&tm);
  const SystemTime t = std::chrono::system_clock::from_time_t(tt) + std::chrono::milliseconds(millis);
  if (FormatBackupTime(t) != s) return std::nullopt;  // rejects out-of-range fields and stray signs
  return t;
}

// The name is without its directory, and the time is the one in the name, not the file's
// modification time.
struct OldFile {
  std::string name;
  SystemTime time;
};

// Rotated files of this log, newest first.
std::vector<OldFile> OldFiles(const NameParts& parts) {
  std::vector<OldFile> files;
  std::error_code ec;
  // A directory that cannot be opened gives an end iterator, so the list is empty and the clean-up
  // has nothing to do.
  for (const auto& entry : fs::directory_iterator(parts.dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(parts.prefix)) continue;
    std::string_view middle(name);
    middle.remove_prefix(parts.prefix.size());
    // The suffix goes first, so that "alpha-<stamp>.log.gz" and "alpha-<stamp>.log" both reduce to
    // the same stamp.
    if (middle.ends_with(kCompressSuffix)) middle.remove_suffix(kCompressSuffix.size());
    if (!middle.ends_with(parts.ext)) continue;
    middle.remove_suffix(parts.ext.size());
    if (auto t = ParseBackupTime(middle)) files.push_back({name, *t});
  }
  // The backup limit counts from the front, so the order decides which files survive it.
  std::sort(files.begin(), files.end(), [](const OldFile& a, const OldFile& b) { return a.time > b.time; });
  return files;
}

}  // namespace

// The source is removed only once the compressed copy is complete and closed. After a failed read
// or write the partial copy is deleted and the source stays, so a later pass can try again.
Error GzipFile(const std::string& src, const std::string& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Error(Errno("failed to open log file"));
  // Kept for its permissions, which are put on the compressed copy at the end.
  struct stat st {};
  ::fstat(in, &st);
  gzFile out = gzopen(dst.c_str(), "wb");
  if (out == nullptr) {
    ::close(in);
    return Error("failed to open compressed log file: " + dst);
  }
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (gzwrite(out, buf, static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
  }
  // gzclose writes out the last compressed data and can fail itself, so its result counts. It
  // stands left of && so that it also runs, and frees the handle, after an earlier error.
  ok = gzclose(out) == Z_OK && ok;
  ::close(in);
  if (!ok) {
    ::unlink(dst.c_str());
    return Error("failed to compress log file: " + src);
  }
  ::chmod(dst.c_str(), st.st_mode & 07777);
  if (::unlink(src.c_str()) != 0) return Error(Errno("failed to remove compressed log file"));
  return {};
}

// Null arguments get defaults. writeFailures_ is declared after clock_ and errors_, so both are
// already set when it takes them; reordering the members would break that.
RotatingFileSink::RotatingFileSink(RotatingFileOptions options, std::shared_ptr<const Clock> clock,
                                   Compressor compress, std::shared_ptr<Sink> errors)
    : options_(std::move(options)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      compress_(compress ? std::move(compress) : Compressor(GzipFile)),
      errors_(errors ? std::move(errors) : std::make_shared<StdoutSink>(2)),
      writeFailures_(clock_, errors_) {}

// An empty Error is ignored, so callers can pass a result straight in.
void RotatingFileSink::Report(const Error& err) {
  if (err) errors_->Write("log write error: " + err.message() + "\n");
}

// CloseFile runs here without mu_, so no other thread may still be using the sink.
RotatingFileSink::~RotatingFileSink() {
  {
    // The lock is given up before the join: the worker needs it to finish its loop, and holding it
    // would deadlock.
    std::lock_guard lock(cleanup_mu_);
    stopping_ = true;
  }
  cleanup_cv_.notify_all();
  if (worker_.joinable()) worker_.join();  // finishes the clean-up asked for, a compression in progress included
  CloseFile();
}

void RotatingFileSink::WaitForCleanUp() {
  std::unique_lock lock(cleanup_mu_);
  // Taken once at entry, so requests made later by other writers do not prolong the wait.
  const uint64_t asked = cleanups_asked_;
  cleanup_cv_.wait(lock, [&] { return cleanups_done_ >= asked; });
}

void RotatingFileSink::ScheduleCleanUp() {
  if (options_.max_backups == 0 && options_.max_age_days == 0 && !options_.compress) return;
  uint64_t asked = 0;
  {
    std::lock_guard lock(cleanup_mu_);
    asked = ++cleanups_asked_;
    // The worker starts with the first request. If that fails, worker_ stays unjoinable, the pass
    // runs below, and the next request tries again to start a thread.
    if (!worker_.joinable() && !stopping_) {
      try {
        worker_ = std::thread([this] { CleanUpLoop(); });
      } catch (const std::system_error& e) {
        Report(Error(std::string("no thread for the clean-up of rotated log files, running it here: ") + e.what()));
      }
    }
    if (worker_.joinable()) {
      cleanup_cv_.notify_all();
      return;
    }
  }
  // Here cleanup_mu_ is free but the caller still holds mu_, so other writers wait until the pass
  // is over.
  RemoveAndCompressOldFiles();
  std::lock_guard lock(cleanup_mu_);
  cleanups_done_ = std::max(cleanups_done_, asked);
  cleanup_cv_.notify_all();
}

// Runs on the worker: each pass covers every clean-up asked for before it started.
void RotatingFileSink::CleanUpLoop() {
  std::unique_lock lock(cleanup_mu_);
  for (;;) {
    cleanup_cv_.wait(lock, [this] { return cleanups_asked_ > cleanups_done_ || stopping_; });
    // Stopping ends the loop only when no request is open; otherwise one more pass runs first.
    if (cleanups_asked_ == cleanups_done_) return;  // stopping, nothing left to do
    // Three rotations during a long pass raise the counter from 1 to 4; the next pass takes 4 and
    // settles all three at once.
    const uint64_t asked = cleanups_asked_;
    lock.unlock();
    RemoveAndCompressOldFiles();
    lock.lock();
    cleanups_done_ = asked;
    cleanup_cv_.notify_all();
  }
}

void RotatingFileSink::Write(std::string_view line) {
  // An Error is true when it holds a failure. TryWrite has released mu_ by the time the outcome is
  // reported.
  if (Error err = TryWrite(line)) {
    writeFailures_.Failed(err);
  } else {
    writeFailures_.Written();
  }
}

void RotatingFileSink::Sync() {
  // Keeps a rotation from closing the descriptor in the middle of the fsync.
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::fsync(fd_);
}

Error RotatingFileSink::TryWrite(std::string_view line) {
  std::lock_guard lock(mu_);
  const auto len = static_cast<int64_t>(line.size());
  // Such a record would not fit even into an empty file, so it is refused before anything is
  // opened or rotated.
  if (len > options_.max_size_bytes) {
    return Error(fmt::format("write length {} exceeds maximum file size {}", len, options_.max_size_bytes));
  }
  if (fd_ < 0) {
    if (Error err = OpenExistingOrNew(line.size())) return err;
  }
  // A record may fill the file exactly: at limit 10 with 6 bytes written, 4 more stay in this file
  // and the record after them rotates.
  if (size_ + len > options_.max_size_bytes) {
    if (Error err = Rotate()) return err;
  }
  if (!WriteAll(fd_, line)) {
    // Built before ftruncate and fstat, which could overwrite errno.
    Error err(Errno("failed to write log file"));
    // A record cut short (the disk filled in its middle) is taken back, so that the next record
    // does not run on from half of it: the file holds whole records only.
    if (::ftruncate(fd_, size_) != 0) {
      struct stat st {};
      // When the cut fails, the part of the record stays in the file, so the real size is adopted
      // to keep the limit check right.
      if (::fstat(fd_, &st) == 0) size_ = st.st_size;
    }
    return err;
  }
  size_ += len;
  return {};
}

// The clean-up runs once the file is open: a file that cannot be opened (a read-only or full file
// system) fails every record, and the clean-up, whose compressions fail there too, would run again
// for each of them and tell its failures each time.
Error RotatingFileSink::OpenExistingOrNew(size_t write_len) {
  Error err = OpenFile(write_len);
  if (!err) ScheduleCleanUp();
  return err;
}

Error RotatingFileSink::OpenFile(size_t write_len) {
  struct stat st {};
  if (::stat(options_.filename.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return Error(Errno("error getting log file info"));
  }
  // Equality counts here: at limit 12, a 3-byte record is appended to a file of 8 bytes, while one
  // of 9 bytes is rotated first.
  if (st.st_size + static_cast<int64_t>(write_len) >= options_.max_size_bytes) return Rotate();
  // There is no O_CREAT, so a file that vanished since the stat also ends up in OpenNew.
  const int fd = ::open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return OpenNew();  // an unusable old file is set aside by starting a new one
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

// Expects fd_ to be closed already. An existing file is renamed before the open below, whose
// O_TRUNC would otherwise wipe its records. On failure fd_ stays -1, so the next record starts
// again from opening.
Error RotatingFileSink::OpenNew() {
  const NameParts parts = SplitName(options_.filename);
  std::error_code ec;
  fs::create_directories(parts.dir, ec);
  if (ec) return Error("can't make directories for new logfile: " + ec.message());

  // A first log file is private to its owner; one that replaces a rotated file asks for the mode
  // of its predecessor.
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(options_.filename.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    // Two rotations within one millisecond would share a name; the later one takes the next free
    // millisecond so that no rotated file is overwritten.
    SystemTime stamp = clock_->Now();
    std::string backup;
    for (;;) {
      backup = (fs::path(parts.dir) / (parts.prefix + FormatBackupTime(stamp) + parts.ext)).string();
      std::error_code exists_ec;
      // The compressed name is checked as well, since it may be all that is left of an earlier
      // rotation, and reusing its stamp would let the next compression overwrite it.
      if (!fs::exists(backup, exists_ec) && !fs::exists(backup + std::string(kCompressSuffix), exists_ec)) break;
      stamp += std::chrono::milliseconds(1);
    }
    if (::rename(options_.filename.c_str(), backup.c_str()) != 0) return Error(Errno("can't rename log file"));
  }
  // O_APPEND also serves the truncation in TryWrite: the next record lands at the shortened end
  // instead of leaving a gap.
  const int fd = ::open(options_.filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return Error(Errno("can't open new logfile"));
  fd_ = fd;
  size_ = 0;
  return {};
}

Error RotatingFileSink::Rotate() {
  CloseFile();
  if (Error err = OpenNew()) return err;
  // By now the old file carries its stamped name, so the clean-up can find it.
  ScheduleCleanUp();
  return {};
}

void RotatingFileSink::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the file as closed, which makes a second call harmless and sends the next TryWrite
  // through opening.
  fd_ = -1;
}

// Applies the backup limit, then the age limit to what is left, and compresses last, so no effort
// goes into a file about to be removed.
void RotatingFileSink::RemoveAndCompressOldFiles() {
  if (options_.max_backups == 0 && options_.max_age_days == 0 && !options_.compress) return;
  const NameParts parts = SplitName(options_.filename);
  std::vector<OldFile> files = OldFiles(parts);
  std::vector<OldFile> remove;

  if (options_.max_backups > 0 && static_cast<size_t>(options_.max_backups) < files.size()) {
    // A rotated file and its compressed copy count as one backup.
    std::set<std::string> kept;
    std::vector<OldFile> remaining;
    for (auto& f : files) {
      std::string base = f.name;
      if (base.ends_with(kCompressSuffix)) base.resize(base.size() - kCompressSuffix.size());
      // The set grows once per distinct stamp. With max_backups 2 and files C, B, B.gz, A, newest
      // first, its size runs 1, 2, 2, 3, and only A is removed.
      kept.insert(base);
      if (kept.size() > static_cast<size_t>(options_.max_backups)) {
        remove.push_back(f);
      } else {
        remaining.push_back(f);
      }
    }
    files = std::move(remaining);
  }
  if (options_.max_age_days > 0) {
    const SystemTime cutoff = clock_->Now() - std::chrono::hours(24) * options_.max_age_days;
    std::vector<OldFile> remaining;
    for (auto& f : files) {
      if (f.time < cutoff) {
        remove.push_back(f);
      } else {
        remaining.push_back(f);
      }
    }
    files = std::move(remaining);
  }
  for (const auto& f : remove) {
    std::error_code ec;
    // An error is dropped here; a file still present is found again by the next pass.
    fs::remove(fs::path(parts.dir) / f.name, ec);
  }
  if (options_.compress) {
    for (const auto& f : files) {
      if (f.name.ends_with(kCompressSuffix)) continue;
      const std::string src = (fs::path(parts.dir) / f.name).string();
      // A failure is reported and the loop goes on with the next file.
      Report(compress_(src, src + std::string(kCompressSuffix)));
    }
  }
}

}  // namespace plovet::log
