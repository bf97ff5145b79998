#include "net/peer_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace plovet::net {

namespace {

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool IsLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

// Fills one end of the socket id: its port and address, both in network order as the kernel keeps
// them.
void FillEnd(const sockaddr* address, __be16& port, __be32 (&words)[4]) {
  std::memset(words, 0, sizeof words);
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    port = in->sin_port;
    std::memcpy(words, &in->sin_addr, sizeof in->sin_addr);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    port = in6->sin6_port;
    std::memcpy(words, &in6->sin6_addr, sizeof in6->sin6_addr);
  }
}

}  // namespace

const Error& ErrNoSuchSocket() {
  static const Error err("socket owner: no such socket on this machine");
  return err;
}

namespace {

// What one socket found by the kernel says of its owner.
Result<uid_t> OwnerOf(const inet_diag_msg& found) {
  // A socket that its process has closed (orphaned, or in TIME_WAIT) has no inode, and some
  // kernels report uid 0 for it whoever made it; a listening socket is not the end of any
  // connection. Neither identifies the peer.
  if (found.idiag_inode == 0) return Fail(Error("socket owner: the socket is closed"));
  if (found.idiag_state == TCP_LISTEN) return Fail(Error("socket owner: no connected socket on this machine"));
  return static_cast<uid_t>(found.idiag_uid);
}

bool SameEnd(int family, const __be16 port, const __be32 (&words)[4], const inet_diag_sockid& id, bool source) {
  const __be16 found_port = source ? id.idiag_sport : id.idiag_dport;
  const __be32* found = source ? id.idiag_src : id.idiag_dst;
  const size_t size = family == AF_INET ? 4 : 16;
  return found_port == port && std::memcmp(found, words, size) == 0;
}

// The same address pair as IPv4 when both ends are v4-mapped IPv6 addresses (a dual-stack
// listener's view of an IPv4 peer, whose socket is an IPv4 one).
bool Unmap(const sockaddr* address, sockaddr_in& out) {
  if (address->sa_family != AF_INET6) return false;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = in6->sin6_port;
  std::memcpy(&out.sin_addr, &in6->sin6_addr.s6_addr[12], 4);
  return true;
}

// Sends one socket diagnostics query and hands each socket of the reply to `take` until it returns
// a result; ErrNoSuchSocket() when none did.
template <typename Query, typename Take>
Result<uid_t> Ask(const Query& query, bool dump, Take take) {
  Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return Fail(Error(SystemError("socket owner: netlink socket", errno)));
  timeval limit{1, 0};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Fail(Error(SystemError("socket owner: netlink query", errno)));
  }
  alignas(nlmsghdr) char reply[16384];
  for (;;) {
    ssize_t n;
    do {
      n = ::recv(diag.get(), reply, sizeof reply, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(Error(SystemError("socket owner: netlink reply", errno)));
    int length = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type == NLMSG_DONE) return Fail(ErrNoSuchSocket());
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Fail(Error("socket owner: no answer from the kernel"));
        if (e->error == -ENOENT) return Fail(ErrNoSuchSocket());
        return Fail(Error(SystemError("socket owner: netlink query", -e->error)));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      if (std::optional<Result<uid_t>> owner = take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)))) return *owner;
    }
    if (!dump) return Fail(Error("socket owner: no answer from the kernel"));
  }
}

// Finds the socket by its four-tuple through a dump filtered on its two ports, whatever device it
// is bound to: the lookup by id matches only sockets bound to no device.
Result<uid_t> FindInDump(int family, const sockaddr* source, const sockaddr* destination) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
    nlattr filter_header;
    inet_diag_bc_op filter[4];
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.header.nlmsg_seq = 2;
  query.request.sdiag_family = static_cast<__u8>(family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u & ~(1u << TCP_LISTEN) & ~(1u << TCP_TIME_WAIT);
  __be16 sport = 0, dport = 0;
  __be32 src[4], dst[4];
  FillEnd(source, sport, src);
  FillEnd(destination, dport, dst);
  // Source port equal, then destination port equal (ports in host order); a failed test jumps past
  // the end, which rejects the socket.
  query.filter_header.nla_len = sizeof query.filter_header + sizeof query.filter;
  query.filter_header.nla_type = INET_DIAG_REQ_BYTECODE;
  query.filter[0] = inet_diag_bc_op{INET_DIAG_BC_S_EQ, 8, 20};
  query.filter[1] = inet_diag_bc_op{0, 0, ntohs(sport)};
  query.filter[2] = inet_diag_bc_op{INET_DIAG_BC_D_EQ, 8, 12};
  query.filter[3] = inet_diag_bc_op{0, 0, ntohs(dport)};
  return Ask(query, true, [&](const inet_diag_msg& found) -> std::optional<Result<uid_t>> {
    if (!SameEnd(family, sport, src, found.id, true) || !SameEnd(family, dport, dst, found.id, false)) {
      return std::nullopt;
    }
    return OwnerOf(found);
  });
}

}  // namespace

Result<uid_t> TcpSocketOwner(const sockaddr* source, const sockaddr* destination) {
  int family = source->sa_family;
  if ((family != AF_INET && family != AF_INET6) || destination->sa_family != family) {
    return Fail(Error("socket owner: not a TCP address pair of one family"));
  }
  sockaddr_in source4{}, destination4{};
  if (Unmap(source, source4) && Unmap(destination, destination4)) {
    source = reinterpret_cast<const sockaddr*>(&source4);
    destination = reinterpret_cast<const sockaddr*>(&destination4);
    family = AF_INET;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its id, not a dump
  query.header.nlmsg_seq = 1;
  query.request.sdiag_family = static_cast<__u8>(family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  FillEnd(source, query.request.id.idiag_sport, query.request.id.idiag_src);
  FillEnd(destination, query.request.id.idiag_dport, query.request.id.idiag_dst);
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  auto owner = Ask(query, false, [](const inet_diag_msg& found) -> std::optional<Result<uid_t>> { return OwnerOf(found); });
  if (owner || !owner.error().Has(ErrNoSuchSocket())) return owner;
  return FindInDump(family, source, destination);
}

bool IsOwnAddress(const sockaddr* address) {
  if (IsLoopbackAddress(address)) return true;
  sockaddr_in unmapped{};
  if (Unmap(address, unmapped)) address = reinterpret_cast<const sockaddr*>(&unmapped);
  ifaddrs* all = nullptr;
  // Unknown to the lookup and not to be told apart: taken as this machine's own.
  if (::getifaddrs(&all) != 0) return true;
  bool own = false;
  for (ifaddrs* a = all; a != nullptr && !own; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != address->sa_family) continue;
    if (address->sa_family == AF_INET) {
      own = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    } else if (address->sa_family == AF_INET6) {
      own = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    }
  }
  ::freeifaddrs(all);
  return own;
}

PeerIdentity KernelPeerIdentifier::Identify(int socket) const {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return PeerIdentity::Unknown(SystemError("getsockname", errno));
  }
  if (local.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
      return PeerIdentity::Unknown(SystemError("peer credentials", errno));
    }
    return PeerIdentity::Local(credentials.uid);
  }
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return PeerIdentity::Unknown(SystemError("getpeername", errno));
  }
  const auto* peer_address = reinterpret_cast<const sockaddr*>(&peer);
  // The peer's socket has the peer's address as its own end and this socket's as the other.
  auto owner = TcpSocketOwner(peer_address, reinterpret_cast<const sockaddr*>(&local));
  if (owner) return PeerIdentity::Local(*owner);
  // No socket of this machine has the peer's end: another host, unless the address is one of this
  // machine's own (a local peer the lookup cannot see is never taken for another host).
  if (owner.error().Has(ErrNoSuchSocket()) && !IsOwnAddress(peer_address)) return PeerIdentity::Remote();
  return PeerIdentity::Unknown(owner.error().message());
}

}  // namespace plovet::net
