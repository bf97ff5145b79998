#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace plovet::net {

// Who is at the other end of an accepted connection, as far as this machine can tell.
struct PeerIdentity {
  enum class Origin {
    kUnknown,  // not looked up, or the lookup failed (see `error`)
    kLocal,    // a process of this machine; `uid` owns its socket
    kRemote,   // another host: no local owner exists
  };
  Origin origin = Origin::kUnknown;
  uid_t uid = 0;
  std::string error;

  static PeerIdentity Local(uid_t uid) { return {Origin::kLocal, uid, ""}; }
  static PeerIdentity Remote() { return {Origin::kRemote, 0, ""}; }
  static PeerIdentity Unknown(std::string why) { return {Origin::kUnknown, 0, std::move(why)}; }
};

// PeerIdentifier finds the identity of the peer of a connected socket. Called once per accepted
// connection, on the server's thread: it must answer quickly.
class PeerIdentifier {
 public:
  virtual ~PeerIdentifier() = default;
  virtual PeerIdentity Identify(int socket) const = 0;
};

// KernelPeerIdentifier asks the kernel: the peer credentials of a unix socket, and for TCP the
// owner of the socket at the other end of the connection, found by its four-tuple through the
// socket diagnostics netlink interface (whatever device the peer's socket is bound to). A TCP peer
// whose socket is not found is remote when its address is not one of this machine's own; otherwise
// it is unknown.
class KernelPeerIdentifier final : public PeerIdentifier {
 public:
  PeerIdentity Identify(int socket) const override;
};

// The uid owning the TCP socket whose local end is `source` and whose remote end is `destination`
// (both sockaddr_in or both sockaddr_in6; a v4-mapped IPv6 pair finds an IPv4 socket), bound to any
// device or none. No such
// socket gives an error that has ErrNoSuchSocket(); a socket found closed (its process let go of
// it) or listening, or a query the kernel refused, another error.
Result<uid_t> TcpSocketOwner(const sockaddr* source, const sockaddr* destination);

const Error& ErrNoSuchSocket();

// The address is a loopback one or an address of one of this machine's interfaces.
bool IsOwnAddress(const sockaddr* address);

}  // namespace plovet::net
