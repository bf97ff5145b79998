/*
 * Lets tests exchange raw bytes over stream sockets, as a client on loopback TCP or a unix path,
 * and as a unix socket server that runs a script for each connection. Client reads turn their time
 * limit into one deadline that all their polls share, so a slow peer can't stretch it piece by
 * piece. Bytes that come after a complete response wait in pending_ for the next ReadUntil or
 * ReadResponse. The server's thread shares its State with the owning object, whose destructor
 * wakes and joins it before freeing that state.
 */
#include "testing/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace plovet::testing {

namespace {

int ConnectTo(const sockaddr* addr, socklen_t size, int family) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr, size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A deadline already passed becomes a zero timeout, which still reports data that is ready; a
// negative timeout would make poll wait for ever.
int PollFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(left.count()));
}

}  // namespace

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // One send may take only part of the data, so the loop goes on from the count already sent.
    // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

RawConnection RawConnection::Tcp(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return RawConnection(ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, AF_INET));
}

RawConnection RawConnection::Unix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return RawConnection(ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, AF_UNIX));
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // The moved-from object gives up the descriptor, or its destructor would close it under the new
  // owner.
  other.fd_ = -1;
}

bool RawConnection::Send(const std::string& data) {
  if (fd_ < 0) return false;
  return WriteAll(fd_, data);
}

long RawConnection::ReadSome(std::string& out, std::chrono::steady_clock::time_point deadline) {
  if (PollFor(fd_, POLLIN, deadline) <= 0) return -1;
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // A recv error, such as a reset by the peer, counts as a close, so WaitClosed answers true for
  // it too.
  if (n <= 0) return 0;
  out.append(buf, static_cast<size_t>(n));
  return n;
}

std::string RawConnection::ReadUntil(const std::string& needle, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out = std::move(pending_);
  pending_.clear();
  while (fd_ >= 0 && out.find(needle) == std::string::npos) {
    if (ReadSome(out, deadline) <= 0) break;
  }
  // Bytes after the needle are returned as well, not kept for the next read.
  return out;
}

std::string RawConnection::ReadResponse(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out = std::move(pending_);
  pending_.clear();
  size_t head_end;
  while ((head_end = out.find("\r\n\r\n")) == std::string::npos) {
    if (ReadSome(out, deadline) <= 0) return out;
  }
  size_t length = 0;
  std::string head = out.substr(0, head_end);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = head.find("content-length:");
  if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
  // A head of 34 bytes with a Content-Length of 5 gives 34 + 4 + 5 = 43; if 60 bytes have come,
  // the last 17 go to pending_.
  size_t total = head_end + 4 + length;
  while (out.size() < total) {
    if (ReadSome(out, deadline) <= 0) return out;
  }
  pending_ = out.substr(total);
  return out.substr(0, total);
}

bool RawConnection::WaitClosed(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string sink;
  while (true) {
    long n = ReadSome(sink, deadline);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

struct RawServer::State {
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  Script script;
  std::atomic<int> accepted{0};
  std::thread thread;
};

RawServer::RawServer(const std::string& path, Script script) : state_(new State) {
  state_->script = script;
  ::unlink(path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  state_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(state_->listen_fd, 8);
  if (::pipe(state_->wake) != 0) state_->wake[0] = state_->wake[1] = -1;
  State* s = state_;
  // The thread starts only after the socket and the pipe are set up, since it reads both without a
  // lock.
  s->thread = std::thread([s] {
    while (true) {
      pollfd fds[2] = {{s->listen_fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
      // The wake byte is looked at before accepting, so connections still queued at destruction go
      // unserved.
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      s->accepted++;
      // Read the request head (bounded by a short wait) before running the script.
      std::string request;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (request.find("\r\n\r\n") == std::string::npos) {
        if (PollFor(fd, POLLIN, deadline) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Runs even when the head is incomplete or empty, so a script can also face a silent client.
      s->script(fd, request);
      ::close(fd);
    }
  });
}

RawServer::~RawServer() {
  if (state_->wake[1] >= 0) {
    char c = 1;
    if (::write(state_->wake[1], &c, 1) < 0) {
    }
  }
  // Waits for a running script to return; the thread uses the descriptors and the state until
  // then.
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->listen_fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
  delete state_;
}

int RawServer::accepted() const { return state_->accepted.load(); }

}  // namespace plovet::testing
