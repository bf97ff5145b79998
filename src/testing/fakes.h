#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"

namespace plovet::testing {

// FakeClock returns a time that the test sets and advances.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime{}) : now_(start) {}
  SystemTime Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(SystemTime t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  SystemTime now_;
};

// FakeSleeper records every requested pause and returns at once; it advances a FakeClock when given one.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock* clock = nullptr) : clock_(clock) {}
  void Sleep(Duration d) override {
    std::lock_guard lock(mu_);
    pauses_.push_back(d);
    if (clock_ != nullptr) clock_->Advance(d);
  }
  std::vector<Duration> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  FakeClock* clock_;
  std::vector<Duration> pauses_;
};

// TempDir is a fresh directory removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace plovet::testing
