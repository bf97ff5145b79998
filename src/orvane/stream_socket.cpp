#include "orvane/stream_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plovet::ipc {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The time left before the deadline, rounded up to whole units so a wait never ends just short of it.
template <class Unit>
int64_t Left(const SteadyClock::time_point& deadline) {
  auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // With 0.3 ms left this gives 1 in milliseconds; a 0 would make WaitFor report a timeout early.
  return std::chrono::ceil<Unit>(left).count();
}

}  // namespace

StreamSocket::~StreamSocket() { Close(); }

StreamSocket::StreamSocket(StreamSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
  // Without this check a self-move would close the descriptor and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void StreamSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int StreamSocket::ConnectUnix(const std::string& path, Deadline deadline) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte stays free for the terminating zero left by `address{}`: of the 108 bytes on Linux,
  // 107 can be path.
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // A unix connect completes at once unless the listener's backlog is full; then the blocking
  // connect waits for room, for no longer than the send time limit set here.
  if (deadline) {
    int64_t us = Left<std::chrono::microseconds>(*deadline);
    // SO_SNDTIMEO takes zero as no limit, so a passed deadline has to be caught before it is set.
    if (us == 0) {
      ::close(fd);
      return ETIMEDOUT;
    }
    timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno;
    ::close(fd);
    return err;
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int StreamSocket::Connect(const sockaddr* address, socklen_t size, Deadline deadline) {
  Close();
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
    // Requests go out whole in one send; nothing is gained by holding back a partial segment.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Set before the connect is finished because WaitFor polls fd_; Close below takes it back on
  // failure.
  fd_ = fd;
  if (::connect(fd, address, size) == 0) return 0;
  int err = errno;
  // After EINTR the connect goes on in the background, so it is waited for, not called again.
  if (err == EINPROGRESS || err == EINTR) {
    err = WaitFor(POLLOUT, deadline);
    if (err == 0) {
      // Writable means finished, not connected: a refused connect gets here too, and SO_ERROR
      // holds the outcome, 0 for success.
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  if (err != 0) Close();
  return err;
}

int StreamSocket::WaitFor(short events, Deadline deadline) const {
  while (true) {
    int timeout_ms = -1;
    // The cap, about 12 days in milliseconds, keeps the value within int; a later deadline takes
    // another round.
    if (deadline) timeout_ms = static_cast<int>(std::min<int64_t>(Left<std::chrono::milliseconds>(*deadline), 1 << 30));
    pollfd p{fd_, events, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return 0;  // ready, or in error: the next call on the socket tells which
    if (rc < 0 && errno != EINTR) return errno;
    // The timeout is 0 once the deadline has passed, so that last poll still notices a ready
    // descriptor. A longer wait that ran out goes round to measure again.
    if (rc == 0 && timeout_ms == 0) return ETIMEDOUT;
  }
}

int StreamSocket::SendAll(std::string_view head, std::string_view body, Deadline deadline, size_t& written) {
  written = 0;
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  iovec* next = parts;
  size_t count = body.empty() ? 1 : 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (int err = WaitFor(POLLOUT, deadline); err != 0) return err;
      continue;
    }
    auto sent = static_cast<size_t>(n);
    written += sent;
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return 0;
}

int StreamSocket::Receive(char* buffer, size_t capacity, Deadline deadline, size_t& received) {
  received = 0;
  while (true) {
    // `capacity` must be above 0, since a read of 0 bytes looks like the peer's close.
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n >= 0) {
      received = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (int err = WaitFor(POLLIN, deadline); err != 0) return err;
  }
}

bool StreamSocket::IdleAndOpen() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // POLLHUP and POLLERR are reported without being asked for, so unread data, a close or an error
  // gives 1 and a quiet connection 0.
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace plovet::ipc
