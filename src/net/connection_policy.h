#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"

namespace plovet::net {

// Where a connection is in serving one request.
enum class Phase {
  kIdle,     // waiting for the first byte of a request
  kHead,     // its request head arriving
  kBody,     // its request body arriving
  kWaiting,  // the request read whole, waiting for a handler thread
  kHandling, // its handler running
  kWriting,  // its answer being written
  kDraining, // answered and closing: what the peer still sends is dropped
};

// Who holds a connection: one local user, all peers of other hosts, or all unidentified peers. A
// privileged holder (root) is bound by the total only.
struct SlotHolder {
  std::string key;
  bool privileged = false;
};

struct ConnectionPolicyOptions {
  // Open connections at most.
  size_t max_connections = 512;
  // A holder that is not privileged may hold at most this fraction of the connections and of the
  // body bytes in flight: 1 / `share_divisor`. All such holders together leave one such share of
  // the connections to the privileged ones (none with a divisor of 1).
  size_t share_divisor = 4;
  // Request bodies held at once across all connections, in bytes.
  size_t max_body_bytes_in_flight = 64u << 20;
  // From the first byte of a request to its last, head and body.
  Duration request_limit = std::chrono::seconds(5);
  // How long a request read whole may wait for a handler thread.
  Duration handler_wait_limit = std::chrono::seconds(10);
  // An answer must be taken at `answer_min_bytes_per_second` after `answer_grace`, and within
  // `answer_limit` whatever its size.
  Duration answer_grace = std::chrono::seconds(2);
  size_t answer_min_bytes_per_second = 16 * 1024;
  Duration answer_limit = std::chrono::seconds(60);
  // How long a connection waits for its next request; none means for ever.
  std::optional<Duration> idle_limit;
  // How long an answered connection drops what its peer still sends before it closes.
  Duration drain_limit = std::chrono::milliseconds(500);
};

// ConnectionPolicy decides who gets a connection slot and body bytes, how long each phase of a
// connection may last, and which connection gives way when a new one finds no room. It keeps the
// phase and holder of every open connection; the server tells it each change. Connections idle,
// sending their request, being answered or draining can give way; those whose request waits for or
// runs in a handler cannot. Used from one thread (the server's).
class ConnectionPolicy {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ConnectionPolicy(ConnectionPolicyOptions options);

  // What a new connection of `holder` finds: room, room once `evict` has been closed, or none.
  struct Admission {
    bool admitted = false;
    std::optional<uint64_t> evict;
    std::string reason;  // why it was refused or why another gave way
  };
  Admission Admit(const SlotHolder& holder) const;

  void Add(uint64_t id, const SlotHolder& holder, Phase phase, TimePoint now);
  // Enters `phase`; entering the phase it is in changes nothing (its time included).
  void Enter(uint64_t id, Phase phase, TimePoint now);
  // Forgets the connection and gives back its body bytes.
  void Remove(uint64_t id);

  // Reserves `bytes` more body bytes for the connection; false, with nothing reserved, when the
  // total or the holder's share would be exceeded.
  bool ReserveBody(uint64_t id, size_t bytes);
  void ReleaseBody(uint64_t id);

  // When a phase that begins `now` ends at the latest. Head and body end `request_limit` after
  // `request_start`; an answer of `answer_bytes` has its own deadline by size.
  std::optional<TimePoint> Deadline(Phase phase, TimePoint now, TimePoint request_start, size_t answer_bytes = 0) const;

  // The connection idle the longest, to free a descriptor when accepting runs out of them.
  std::optional<uint64_t> LongestIdle() const;

  size_t open() const { return connections_.size(); }
  size_t in_phase(Phase phase) const;
  size_t held_by(const std::string& key) const;
  size_t body_bytes() const { return body_bytes_; }
  size_t slot_share() const;
  size_t body_share() const;

 private:
  struct Entry {
    std::string holder;
    bool privileged = false;
    Phase phase = Phase::kIdle;
    TimePoint since;
    size_t body_bytes = 0;
  };
  struct Holding {
    size_t connections = 0;
    size_t body_bytes = 0;
  };

  // Of the connections of `holder` (any holder when null; with `unprivileged_only`, any holder that
  // is not privileged), the one that gives way first.
  std::optional<uint64_t> FirstToGiveWay(const std::string* holder, bool unprivileged_only = false) const;
  // How many connections all holders that are not privileged may hold together.
  size_t unprivileged_bound() const;

  ConnectionPolicyOptions options_;
  std::map<uint64_t, Entry> connections_;
  std::map<std::string, Holding> holdings_;
  size_t privileged_ = 0;  // connections of privileged holders
  size_t body_bytes_ = 0;
};

}  // namespace plovet::net
