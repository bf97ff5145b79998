#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plovet::ipc {

// The moment an operation gives up; none means it waits as long as it takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// StreamSocket is one connected stream socket (unix or TCP) that the HTTP client sends on and
// receives from. Every wait polls the descriptor with the time left before the caller's deadline,
// so one deadline can bound a whole exchange without a thread or timer of its own. Operations
// report 0 or an errno value, ETIMEDOUT when the deadline passed. Used by one thread at a time;
// closes its descriptor when destroyed.
class StreamSocket {
 public:
  StreamSocket() = default;
  ~StreamSocket();
  StreamSocket(StreamSocket&& other) noexcept;
  StreamSocket& operator=(StreamSocket&& other) noexcept;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Connects to a unix socket path (a path that does not fit a socket address fails with
  // ENAMETOOLONG).
  int ConnectUnix(const std::string& path, Deadline deadline);
  // Connects to one resolved address.
  int Connect(const sockaddr* address, socklen_t size, Deadline deadline);

  bool is_open() const { return fd_ >= 0; }
  void Close();

  // Sends all of `head` then all of `body`; `written` tells how many bytes went out, also when it
  // fails part way.
  int SendAll(std::string_view head, std::string_view body, Deadline deadline, size_t& written);
  // Receives what is available, at most `capacity` bytes, waiting until something comes;
  // `received` is 0 when the peer closed its end.
  int Receive(char* buffer, size_t capacity, Deadline deadline, size_t& received);
  // True when an idle connection can still carry a request: nothing to read, not closed, no error.
  bool IdleAndOpen() const;

 private:
  // Waits until the descriptor is ready for `events`.
  int WaitFor(short events, Deadline deadline) const;

  int fd_ = -1;
};

}  // namespace plovet::ipc
