/*
 * Decides which senders may use the guarded routes and answers the rest with 403. Configured users
 * are resolved once into a PermittedPeers, which two checks then read: HeadGate asks it when the
 * head arrives, and the filter asks it again for each request that reaches a guarded route.
 * HeadGate does not build its own refusal but sends the head through the router, so the answer and
 * the counting stay in the filter. Both must therefore hold the same permitted peers.
 */
#include "server/peer_gate.h"

#include <pwd.h>

#include <charconv>

#include "model/json_doc.h"

namespace plovet::server {

namespace {

using Origin = net::PeerIdentity::Origin;

// A text made wholly of digits is an id and is not checked against the user database; other texts
// are looked up as names. So "1000" gives 1000 without a lookup, while "1000a" stops from_chars
// early and goes to getpwnam_r.
Result<uid_t> ResolveUser(const std::string& user) {
  if (user.empty()) return Fail(Error("localApiUsers: an empty user name"));
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(user.data(), user.data() + user.size(), id);
  if (ec == std::errc() && end == user.data() + user.size()) {
    // The highest uid_t is (uid_t)-1, which POSIX calls use for no user. The check also keeps ids
    // from wrapping in the cast: with a 32-bit uid_t, 4294967296 would become 0, which is root.
    if (id >= static_cast<uint64_t>(static_cast<uid_t>(-1)))
      return Fail(Error("localApiUsers: invalid user id " + user));
    return static_cast<uid_t>(id);
  }
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int err = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // getpwnam_r returns 0 and leaves found null when the name is unknown, so both must be tested
  // before found is read.
  if (err != 0 || found == nullptr) return Fail(Error("localApiUsers: no user named \"" + user + "\""));
  return found->pw_uid;
}

// The key under which refusals are counted, and how the peer is described in the record.
std::string RefusalKey(const net::PeerIdentity& peer) {
  switch (peer.origin) {
    case Origin::kLocal:
      return "uid " + std::to_string(peer.uid);
    // Other hosts share one key, so a record's peer and url belong to the request that set it off,
    // while its count covers them together.
    case Origin::kRemote:
      return "another host";
    case Origin::kUnknown:
      break;
  }
  return "unidentified";
}

std::string RefusalText(const net::PeerIdentity& peer) {
  switch (peer.origin) {
    case Origin::kLocal:
      return "forbidden: user " + std::to_string(peer.uid) + " may not use the local API";
    case Origin::kRemote:
      return "forbidden: the local API does not serve other hosts";
    case Origin::kUnknown:
      break;
  }
  return "forbidden: the sender of the request could not be identified";
}

net::Response Refusal(const net::PeerIdentity& peer) {
  return net::Response::Json(403, "{\"error\":" + jsondoc::QuoteString(RefusalText(peer)) + "}");
}

}  // namespace

Result<PermittedPeers> PermittedPeers::FromConfigured(const std::vector<std::string>& users, bool allowRemote) {
  PermittedPeers permitted;
  permitted.allowRemote = allowRemote;
  for (const auto& user : users) {
    auto uid = ResolveUser(user);
    if (!uid) return Fail(uid.error());
    permitted.users.insert(*uid);
  }
  return permitted;
}

bool PermittedPeers::Permits(const net::PeerIdentity& peer) const {
  switch (peer.origin) {
    case Origin::kLocal:
      return users.contains(peer.uid);
    case Origin::kRemote:
      return allowRemote;
    case Origin::kUnknown:
      break;
  }
  return false;
}

RefusalReporter::RefusalReporter(std::shared_ptr<const log::Logger> logger, std::shared_ptr<const Clock> clock,
                                 Duration period)
    : logger_(logger ? std::move(logger) : log::Logger::Discard()), throttle_(std::move(clock), period) {}

void RefusalReporter::Refused(const net::Request& request) {
  const std::string key = RefusalKey(request.identity);
  const uint64_t refused = throttle_.Note(key);
  if (refused == 0) return;
  std::vector<log::Field> fields = {log::Str("peer", request.peer), log::Str("url", request.target),
                                    log::Int("refused", static_cast<int64_t>(refused))};
  if (request.identity.origin == Origin::kLocal) fields.push_back(log::Int("uid", request.identity.uid));
  if (!request.identity.error.empty()) fields.push_back(log::Str("error", request.identity.error));
  fields.insert(fields.begin(), log::Str("sender", key));
  logger_->Log(log::Level::Warn, "Local API request refused", fields);
}

Middleware AdmitPermittedPeers(std::shared_ptr<const PermittedPeers> permitted,
                               std::shared_ptr<RefusalReporter> refusals) {
  return [permitted = std::move(permitted), refusals = std::move(refusals)](Handler next) -> Handler {
    // Copies the two pointers instead of moving them, since one filter can wrap many routes and
    // each wrapped handler must keep them alive.
    return [permitted, refusals, next = std::move(next)](const net::Request& request) {
      if (permitted->Permits(request.identity)) return next(request);
      refusals->Refused(request);
      return Refusal(request.identity);
    };
  };
}

HeadGate::HeadGate(std::shared_ptr<const Router> routes, std::shared_ptr<const PermittedPeers> permitted)
    : routes_(std::move(routes)), permitted_(std::move(permitted)) {}

net::RequestAdmission::Verdict HeadGate::AtHead(const net::Request& head) const {
  using Kind = Verdict::Kind;
  auto traits = routes_->TraitsOf(head.method, head.path);
  if (!traits || !traits->guarded) return Verdict{Kind::kDiscardBody, {}};
  if (!permitted_->Permits(head.identity)) {
    // The routes answer the head themselves: their peer filter refuses it (and reports it) before
    // any handler, and the answer is counted and typed as every other.
    net::Response refusal = routes_->Serve(head);
    // The body has not been read, so its bytes may still arrive on this connection and would be
    // taken for the start of the next request.
    refusal.close = true;
    return Verdict{Kind::kAnswer, std::move(refusal)};
  }
  if (head.method == "GET" || head.method == "HEAD") return Verdict{Kind::kDiscardBody, {}};
  return Verdict{Kind::kReadBody, {}};
}

}  // namespace plovet::server
