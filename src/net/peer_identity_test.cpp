#include "net/peer_identity.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "testing/fakes.h"

namespace plovet::net {
namespace {

constexpr uid_t kNobody = 65534;

// A listening socket of the test and the connections it accepts.
class Listener {
 public:
  explicit Listener(int family) : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address = Loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), Size()) != 0 || ::listen(fd_, 8) != 0) {
      Close(fd_);
      return;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() { Close(fd_); }
  bool ok() const { return fd_ >= 0; }

  // Connects a new socket to the listener (the client's end), -1 on failure.
  int Connect() const {
    int fd = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address = Loopback(port_);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), Size()) != 0) Close(fd);
    return fd;
  }
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

 private:
  sockaddr_storage Loopback(int port) const {
    sockaddr_storage address{};
    if (family_ == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in->sin_port = htons(static_cast<uint16_t>(port));
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(static_cast<uint16_t>(port));
    }
    return address;
  }
  socklen_t Size() const { return family_ == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

  int family_;
  int fd_ = -1;
  int port_ = 0;
};

// Runs `connect` in a child process that has dropped to the user nobody. The child reports on a
// pipe once connected and then stays alive, keeping its socket, until the returned guard ends.
class ChildAsNobody {
 public:
  // `connect` returns the child's socket (or -1); with `close_at_once` the child closes it and
  // ends.
  ChildAsNobody(std::function<int()> connect, bool close_at_once) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                     ::setresuid(kNobody, kNobody, kNobody) == 0;
      int fd = dropped ? connect() : -1;
      char verdict = fd >= 0 ? 'y' : 'n';
      if (close_at_once && fd >= 0) ::close(fd);
      (void)!::write(ready[1], &verdict, 1);
      char ignored;
      if (!close_at_once) (void)!::read(hold[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char verdict = 'n';
    connected_ = pid_ > 0 && ::read(ready[0], &verdict, 1) == 1 && verdict == 'y';
    ::close(ready[0]);
    if (close_at_once) Finish();
  }
  ~ChildAsNobody() { Finish(); }
  bool connected() const { return connected_; }

 private:
  void Finish() {
    Listener::Close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int hold_ = -1;
  bool connected_ = false;
};

class PeerIdentityTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!listener_.ok()) GTEST_SKIP() << "no loopback for this address family";
  }
  Listener listener_{GetParam()};
  KernelPeerIdentifier identifier_;
};

TEST_P(PeerIdentityTest, ConnectionFromThisProcessHasThisProcessesUid) {
  int client = listener_.Connect();
  ASSERT_GE(client, 0);
  int accepted = listener_.Accept();
  ASSERT_GE(accepted, 0);
  PeerIdentity peer = identifier_.Identify(accepted);
  EXPECT_EQ(peer.origin, PeerIdentity::Origin::kLocal) << peer.error;
  EXPECT_EQ(peer.uid, ::getuid());
  // The accepted end is the peer of the client's socket, owned by this process too.
  EXPECT_EQ(identifier_.Identify(client).uid, ::getuid());
  Listener::Close(accepted);
  Listener::Close(client);
}

TEST_P(PeerIdentityTest, ConnectionFromAnotherUserHasThatUid) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  ChildAsNobody child([this] { return listener_.Connect(); }, false);
  ASSERT_TRUE(child.connected());
  int accepted = listener_.Accept();
  ASSERT_GE(accepted, 0);
  PeerIdentity peer = identifier_.Identify(accepted);
  EXPECT_EQ(peer.origin, PeerIdentity::Origin::kLocal) << peer.error;
  EXPECT_EQ(peer.uid, kNobody);
  Listener::Close(accepted);
}

// A client that connected and closed before it was accepted leaves an orphaned socket behind, which
// some kernels report as owned by uid 0: a closed socket identifies nobody.
TEST_P(PeerIdentityTest, PeerThatClosedBeforeTheLookupIsNotIdentified) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  ChildAsNobody child([this] { return listener_.Connect(); }, true);
  ASSERT_TRUE(child.connected());
  int accepted = listener_.Accept();
  ASSERT_GE(accepted, 0);
  PeerIdentity peer = identifier_.Identify(accepted);
  EXPECT_EQ(peer.origin, PeerIdentity::Origin::kUnknown) << "uid " << peer.uid;
  EXPECT_NE(peer.error, "");
  Listener::Close(accepted);
}

INSTANTIATE_TEST_SUITE_P(Families, PeerIdentityTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET ? "IPv4" : "IPv6"; });

TEST(PeerIdentityUnixTest, UnixPeerHasItsCredentials) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  testing::TempDir dir;
  const std::string path = dir.File("s.sock");
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ChildAsNobody child(
      [&address] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Listener::Close(fd);
        return fd;
      },
      false);
  ASSERT_TRUE(child.connected());
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  PeerIdentity peer = KernelPeerIdentifier().Identify(accepted);
  EXPECT_EQ(peer.origin, PeerIdentity::Origin::kLocal) << peer.error;
  EXPECT_EQ(peer.uid, kNobody);
  Listener::Close(accepted);
  Listener::Close(listener);
}

TEST(TcpSocketOwnerTest, UnknownFourTupleIsNoSuchSocket) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(1);
  sockaddr_in b = a;
  b.sin_port = htons(2);
  auto owner = TcpSocketOwner(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&b));
  ASSERT_FALSE(owner.has_value());
  EXPECT_TRUE(owner.error().Has(ErrNoSuchSocket())) << owner.error().message();
}

}  // namespace
}  // namespace plovet::net
