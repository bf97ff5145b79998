#pragma once

#include <filesystem>
#include <string>

namespace plovet::bench {

// BenchDir is a scratch directory for one benchmark under the current directory (so that its
// files live on the disk the benchmark runs from, not on a memory file system), removed at the end.
class BenchDir {
 public:
  explicit BenchDir(const std::string& name)
      : path_(std::filesystem::current_path() / ("micro-bench-" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace plovet::bench
