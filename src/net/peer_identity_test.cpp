/*
 * Makes real connections within this machine and checks whom the identifier names as the peer of
 * each accepted socket. Listener supplies a loopback server socket and its clients; ChildAsNobody
 * supplies a client owned by another user, held open or already closed when the lookup runs. The
 * tests connect first and accept afterwards on one thread, which works because the kernel
 * completes a connection into the listen queue by itself. Tests that need root, an address family
 * or a device binding skip themselves where it is not to be had. The last one checks IsOwnAddress,
 * which decides between a remote peer and an unknown one.
 */
#include "net/peer_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>
#include <functional>

#include "testing/fakes.h"

namespace plovet::net {
namespace {

// Used as both user and group id of the child. It differs from 0, the uid a failed lookup carries,
// so a failure cannot pass for it.
constexpr uid_t kNobody = 65534;

// A listening socket of the test and the connections it accepts.
class Listener {
 public:
  // Binds to port 0 so that the kernel picks a free port, then reads the choice back for Connect.
  // A failure at any step up to listen leaves fd_ at -1, which ok() reports.
  explicit Listener(int family) : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address = Loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), Size()) != 0 || ::listen(fd_, 8) != 0) {
      Close(fd_);
      return;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    // Kept in host order, since Loopback converts it again for each address it builds.
    port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() { Close(fd_); }
  bool ok() const { return fd_ >= 0; }

  // Connects a new socket to the listener (the client's end), -1 on failure.
  int Connect() const {
    int fd = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address = Loopback(port_);
    // Close sets fd to -1 through its reference, and that is how a failed connect reaches the
    // caller.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), Size()) != 0) Close(fd);
    return fd;
  }
  // Blocks until a connection is queued, so a test makes sure that its client has connected before
  // it calls this.
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  // Resets the caller's descriptor, so a second call does nothing and cannot close a number that
  // was reused since. ChildAsNobody closes its pipe end with it too.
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
    // `ready` carries one byte, the child's verdict, to the parent. Nothing is ever written to
    // `hold`: closing its write end is the signal that lets the child go.
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // The uid goes last: once the process is no longer root, it may not change its groups or its
      // gid.
      bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                     ::setresuid(kNobody, kNobody, kNobody) == 0;
      int fd = dropped ? connect() : -1;
      char verdict = fd >= 0 ? 'y' : 'n';
      // Closed before the verdict is written, so the socket is already let go when the parent
      // learns of the connection. The verdict was taken from fd beforehand and still says 'y'.
      if (close_at_once && fd >= 0) ::close(fd);
      (void)!::write(ready[1], &verdict, 1);
      char ignored;
      // Returns at end of file, once the parent closes its write end. The child has closed its own
      // copy of that end above; with it open, the read would never finish.
      if (!close_at_once) (void)!::read(hold[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char verdict = 'n';
    // The parent has closed its write end of `ready`, so a child that dies without a verdict gives
    // end of file here, and connected_ stays false instead of the read hanging.
    connected_ = pid_ > 0 && ::read(ready[0], &verdict, 1) == 1 && verdict == 'y';
    ::close(ready[0]);
    if (close_at_once) Finish();
  }
  ~ChildAsNobody() { Finish(); }
  bool connected() const { return connected_; }

 private:
  // The pipe is closed before the wait: a child that holds its socket ends only then, and waitpid
  // would otherwise block for good. Both members are reset, so the destructor may call this again
  // after the constructor did.
  void Finish() {
    Listener::Close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int hold_ = -1;
  bool connected_ = false;
};

// Runs each test once per address family, the parameter, with a fresh listener on its own port.
class PeerIdentityTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so the tests may use the listener
    // without checking it.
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
  // The origin is checked as well as the uid because an unknown peer has uid 0, which would match
  // when the tests run as root.
  EXPECT_EQ(peer.origin, PeerIdentity::Origin::kLocal) << peer.error;
  EXPECT_EQ(peer.uid, ::getuid());
  // The accepted end is the peer of the client's socket, owned by this process too.
  EXPECT_EQ(identifier_.Identify(client).uid, ::getuid());
  Listener::Close(accepted);
  Listener::Close(client);
}

TEST_P(PeerIdentityTest, ConnectionFromAnotherUserHasThatUid) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  // The guard must live past Identify: while it does, the child keeps its end of the connection
  // open and there is an owner to find.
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
  // The constructor returns after the child has closed its socket and been reaped. The connection
  // still waits in the listen queue, so the accept below succeeds.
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
  // The address starts zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connecting to a unix socket takes search permission on its directory and write permission on
  // the socket file; nobody gets both here, whatever the umask was.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The kernel records a unix peer's credentials as it connects, so the lambda has to run after
  // the child has dropped its ids.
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
  // The two ends differ only in their port, 1 and 2, a pair between which no connection is
  // expected to exist.
  sockaddr_in b = a;
  b.sin_port = htons(2);
  auto owner = TcpSocketOwner(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&b));
  ASSERT_FALSE(owner.has_value());
  EXPECT_TRUE(owner.error().Has(ErrNoSuchSocket())) << owner.error().message();
}

// A socket of this process bound to the device `device` (SO_BINDTODEVICE) and to `source`, then
// connected to `destination`; -1 when any step fails.
int ConnectBound(const char* device, const sockaddr* source, socklen_t source_size, const sockaddr* destination,
                 socklen_t destination_size) {
  int fd = ::socket(destination->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The device and the source are set before connect, so the handshake itself already goes by
  // them. A null `source` leaves the choice of address to the kernel.
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, static_cast<socklen_t>(std::strlen(device))) != 0 ||
      (source != nullptr && ::bind(fd, source, source_size) != 0) || ::connect(fd, destination, destination_size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lookup by socket id sees only sockets bound to no device: a peer bound to one is still found
// (and not taken for another host), on loopback and on an address of another interface of this
// machine.
TEST(PeerIdentityDeviceTest, APeerBoundToADeviceIsFound) {
  int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Turned off before bind, so that one listener takes the IPv4 peers as well as the IPv6 ones.
  int no = 0;
  ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof any;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &size);
  const uint16_t port = ntohs(any.sin6_port);

  struct Peer {
    std::string name;
    std::string device;
    sockaddr_storage address{};  // the peer's own address and the one it connects to
    socklen_t size = 0;
  };
  std::vector<Peer> peers;
  auto add = [&](std::string name, std::string device, const sockaddr* address, socklen_t address_size) {
    Peer peer{std::move(name), std::move(device), {}, address_size};
    // Copied because the interface list is freed before the peers are used. An IPv6 address keeps
    // its scope id this way, without which a link-local one cannot be bound or connected.
    std::memcpy(&peer.address, address, address_size);
    peers.push_back(std::move(peer));
  };
  ifaddrs* all = nullptr;
  ASSERT_EQ(::getifaddrs(&all), 0);
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    // An interface may be listed without an address, and one that is down carries no connection.
    if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      add(std::string(a->ifa_name) + " IPv4", a->ifa_name, a->ifa_addr, sizeof(sockaddr_in));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      add(std::string(a->ifa_name) + " IPv6", a->ifa_name, a->ifa_addr, sizeof(sockaddr_in6));
    }
  }
  ::freeifaddrs(all);

  KernelPeerIdentifier identifier;
  // Counts the peers that connected. With none, the loop would pass without having checked
  // anything, so the test then ends as skipped.
  int tried = 0;
  for (Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    // Both ends take the interface's address: the destination gets the listener's port, the source
    // port 0 for the kernel to choose.
    sockaddr_storage destination = peer.address;
    sockaddr_storage source = peer.address;
    if (destination.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&destination)->sin_port = htons(port);
      reinterpret_cast<sockaddr_in*>(&source)->sin_port = 0;
    } else {
      reinterpret_cast<sockaddr_in6*>(&destination)->sin6_port = htons(port);
      reinterpret_cast<sockaddr_in6*>(&source)->sin6_port = 0;
    }
    int client = ConnectBound(peer.device.c_str(), reinterpret_cast<sockaddr*>(&source), peer.size,
                              reinterpret_cast<sockaddr*>(&destination), peer.size);
    if (client < 0) continue;  // a device that does not carry this traffic here
    ++tried;
    // Each client is accepted and closed before the next one connects, so this is the connection
    // just made.
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    PeerIdentity identity = identifier.Identify(accepted);
    EXPECT_EQ(identity.origin, PeerIdentity::Origin::kLocal) << identity.error;
    EXPECT_EQ(identity.uid, ::getuid());
    ::close(accepted);
    ::close(client);
  }
  ::close(listener);
  if (tried == 0) GTEST_SKIP() << "no socket could be bound to a device (needs Linux 5.7 or privileges)";
}

// A dual-stack listener sees an IPv4 peer as a v4-mapped IPv6 address; its socket is an IPv4 one.
TEST(PeerIdentityDeviceTest, ADualStackListenerIdentifiesItsIPv4Peers) {
  int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  int no = 0;
  ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof any;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &size);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Copied without conversion, as both fields are in network byte order.
  to.sin_port = any.sin6_port;
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  PeerIdentity identity = KernelPeerIdentifier().Identify(accepted);
  EXPECT_EQ(identity.origin, PeerIdentity::Origin::kLocal) << identity.error;
  EXPECT_EQ(identity.uid, ::getuid());
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

// A peer whose socket the lookup does not find is another host only when its address is not one of
// this machine's own.
TEST(PeerIdentityDeviceTest, OwnAddressesAreLoopbackAndEveryInterfacesAddress) {
  auto v4 = [](const char* text) {
    sockaddr_storage s{};
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &in->sin_addr);
    return s;
  };
  auto v6 = [](const char* text) {
    sockaddr_storage s{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &in6->sin6_addr);
    return s;
  };
  // The second case shows that all of the 127 block is loopback, not just its usual address, and
  // the fourth that a v4-mapped address is judged as the IPv4 one inside it. The last two come
  // from ranges reserved for documentation, which no interface should have.
  const std::pair<sockaddr_storage, bool> cases[] = {
      {v4("127.0.0.1"), true}, {v4("127.3.2.1"), true},         {v6("::1"), true},
      {v6("::ffff:127.0.0.1"), true}, {v4("198.51.100.7"), false}, {v6("2001:db8::7"), false},
  };
  for (const auto& [address, own] : cases) {
    EXPECT_EQ(IsOwnAddress(reinterpret_cast<const sockaddr*>(&address)), own);
  }
  ifaddrs* all = nullptr;
  ASSERT_EQ(::getifaddrs(&all), 0);
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    // Link-layer entries have another family and are passed over. Interfaces that are down are
    // not: their addresses must count as own too.
    if (a->ifa_addr == nullptr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    EXPECT_TRUE(IsOwnAddress(a->ifa_addr)) << a->ifa_name;
  }
  ::freeifaddrs(all);
}

}  // namespace
}  // namespace plovet::net
