/*
 * Writes a record to a descriptor, looping until the kernel has taken every byte, since one write
 * call may accept just a part.
 */
#include "log/stdout_sink.h"

#include <unistd.h>

#include <cerrno>

namespace plovet::log {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void StdoutSink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  WriteAll(fd_, line);
}

}  // namespace plovet::log
