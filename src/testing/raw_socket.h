#pragma once

#include <chrono>
#include <string>

namespace plovet::testing {

// RawConnection is a client socket for tests that need to speak (or not speak) HTTP by hand.
// Every read waits on real I/O with a bounded time limit and never hangs a test.
class RawConnection {
 public:
  static RawConnection Tcp(int port);
  static RawConnection Unix(const std::string& path);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& data);
  // Reads until `needle` has been seen, the peer closes, or the limit passes; returns what came.
  std::string ReadUntil(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads one HTTP response with a Content-Length body (or none).
  std::string ReadResponse(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the peer closes the connection within the limit (data that comes first is discarded).
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  // Reads what is available within the limit; returns -1 on time out, 0 on close, else bytes.
  long ReadSome(std::string& out, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;
};

// RawServer listens on a unix socket and serves each accepted connection with a script, one
// connection at a time, in a thread of its own. For testing how clients face broken peers.
class RawServer {
 public:
  // Gets the connected socket's descriptor and what the client sent first (its request head and
  // what came with it); whatever it does, the server closes the socket afterwards.
  using Script = void (*)(int fd, const std::string& request);
  RawServer(const std::string& path, Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int accepted() const;

 private:
  struct State;
  State* state_;
};

// Writes all of `data` to a descriptor.
bool WriteAll(int fd, const std::string& data);

}  // namespace plovet::testing
