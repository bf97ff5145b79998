/*
 * Publishes a metrics page by writing a temporary file beside the target and renaming it into
 * place. MetricsTextfile wraps this with a mutex and two flags: the first Publish clears old
 * temporary files, and Withdraw deletes the page and turns later Publish calls into no-ops.
 */
#include "metrics/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plovet::metrics {

namespace {

// Reads errno, so it has to run before any other call that may change it.
Error systemError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// The temporary files of WriteTextfile for `path` that a killed writer left: "." + name + "." and
// the six characters of mkstemp.
void RemoveLeftoverTemporaryFiles(const std::string& path) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const std::string prefix = "." + target.filename().string() + ".";
  // With an error code, a directory that cannot be opened gives an empty loop instead of an
  // exception; the write that follows reports the problem.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // For "plovet.prom" the prefix has 13 characters, so only names of exactly 19 are considered.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::error_code removeEc;
    if (entry.is_regular_file(removeEc)) std::filesystem::remove(entry.path(), removeEc);
  }
}

}  // namespace

Error WriteTextfile(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  // The same directory, because rename cannot replace a file across file systems.
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return systemError("creating a temporary file for", path);
  const std::string temp(name.data());
  // The error is built first, since close and unlink may overwrite errno.
  auto fail = [&](const std::string& what) {
    Error err = systemError(what, temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  // mkstemp creates the file for its owner alone, which would shut out a collector running as
  // another user.
  if (fchmod(fd, 0644) != 0) return fail("setting the mode of");
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("writing");
    }
    written += static_cast<std::size_t>(n);
  }
  // Does not use `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    Error err = systemError("closing", temp);
    ::unlink(temp.c_str());
    return err;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    Error err = systemError("renaming " + temp + " to", path);
    ::unlink(temp.c_str());
    return err;
  }
  return {};
}

Error MetricsTextfile::Publish(const std::string& text) {
  // Held while writing: a Withdraw waits for a write in progress, which then cannot land after it.
  std::lock_guard lock(mu_);
  if (withdrawn_) return {};
  if (!swept_) {
    swept_ = true;
    RemoveLeftoverTemporaryFiles(path_);
  }
  return WriteTextfile(path_, text);
}

Error MetricsTextfile::Withdraw() {
  std::lock_guard lock(mu_);
  if (withdrawn_) return {};
  // Set before the removal, so later pages are refused even if the unlink fails.
  withdrawn_ = true;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return systemError("removing", path_);
  return {};
}

}  // namespace plovet::metrics
