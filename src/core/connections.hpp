#pragma once
// The server's bounds on open connections: in all and per peer address. A
// stranger who holds a bound must not lock out a newcomer (the phone, the
// supervisor's health check), so a newcomer over a bound takes the place of
// a connection that has not taken over: one that waits for a request, the
// longest waiting first, else one busy with a request, the longest busy
// first (a body trickled in keeps it busy). A taken-over connection that has
// not yet proven the token (a secure session before its first record) is a
// stranger's too: it counts as busy since it was taken over, and an address
// holds only a few of them at once, the oldest giving way. At its own
// address's bound the place comes from that address; at the total bound from
// the address that holds the most, so that a flood gives way before the
// phone's few. Nor must a phone's own dropped WebSockets lock it out: at its
// address's bound, with none of that address waiting or busy, the taken-over
// connection heard from longest ago goes. A few places of the total are kept
// for the program's own user on the laptop itself (a loopback peer whose
// socket that user owns: the supervisor's health check); another account's
// loopback peers are strangers like any other.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kovi {

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  // Asked only for a loopback newcomer that needs a kept place: whether
  // its socket belongs to the program's own user.
  using OwnUser = std::function<bool()>;

  ConnectionTable(size_t maxTotal, size_t maxPerPeer, size_t loopbackReserve = 0,
                  size_t strangersPerPeer = 4)
      : maxTotal_(maxTotal), maxPerPeer_(maxPerPeer),
        loopbackReserve_(loopbackReserve < maxTotal ? loopbackReserve : 0),
        strangersPerPeer_(strangersPerPeer) {}

  // Admits connection `fd` from `peer`, waiting for its first request. Over
  // a bound, the connection chosen to make room has its socket shut down
  // (its own thread then ends it) and its id stored in `evicted`. Nothing
  // when no connection can make room: the newcomer is turned away. A kept
  // place is given only when `ownUser` says yes; it is asked only then (a
  // look-up in the system's socket table, too dear for every newcomer).
  std::optional<uint64_t> admit(const boost::asio::ip::address& peer, int fd,
                                std::optional<uint64_t>* evicted = nullptr, const OwnUser& ownUser = {});
  // The connection is waiting for a request (evictable) or working on one.
  void waiting(uint64_t id);
  void busy(uint64_t id);
  // A handler took the socket over. It still counts against the bounds and
  // is evicted only at its own address's bound when none of that address
  // waits, the one heard from longest ago first. The entry keeps the
  // descriptor for that, so the handler must remove the entry before it
  // closes the socket (ConnectionLease).
  void takenOver(uint64_t id);
  // The taken-over connection has not proven the token yet: evictable as
  // if busy since now. Over the address's bound on such connections, the
  // oldest other one of the address has its socket shut down.
  void unproven(uint64_t id);
  // It proved the token: taken over as above.
  void proven(uint64_t id);
  // The taken-over connection's peer was heard from just now (a proven one:
  // an unproven one stays as old as its take-over).
  void heard(uint64_t id);
  // Ends the entry; before the socket is closed, so that a shutdown never
  // hits a descriptor number already reused. True when this ends a burst:
  // the connections open have fallen to a quarter of a peak of 64 or more,
  // so that what they held may go back to the system.
  bool remove(uint64_t id);

  size_t size() const;

 private:
  struct Entry {
    boost::asio::ip::address peer;
    int fd;
    bool waiting = true;
    bool evicted = false;
    bool taken = false;
    bool stranger = false;  // taken over, the token not yet proven
    bool own = false;       // in a kept place: never evicted
    // Since when it waits or is busy; once taken over, when its peer was
    // last heard.
    Clock::time_point since;
  };
  // The entry of `peer` that has waited longest, else the one busy longest.
  std::map<uint64_t, Entry>::iterator oldestUntaken(const boost::asio::ip::address& peer);
  // The taken-over entry of `peer` heard from longest ago.
  std::map<uint64_t, Entry>::iterator quietestTaken(const boost::asio::ip::address& peer);
  uint64_t evict(std::map<uint64_t, Entry>::iterator it);
  // Whether the entry counts in untakenBy_.
  static bool evictable(const Entry& e) { return (!e.taken || e.stranger) && !e.own && !e.evicted && e.fd >= 0; }
  void adjustUntaken(const Entry& e, bool wasEvictable);
  // Leaves the counts of live entries.
  void unlive(Entry& e);

  const size_t maxTotal_;
  const size_t maxPerPeer_;
  const size_t loopbackReserve_;
  const size_t strangersPerPeer_;
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::map<uint64_t, Entry> entries_;  // by id, so by age
  size_t live_ = 0;                     // entries not evicted
  size_t ownLive_ = 0;                  // of them, in kept places
  size_t peak_ = 0;                     // of live_, since the last burst ended
  std::map<boost::asio::ip::address, size_t> strangersBy_;  // live unproven, by peer
  std::map<boost::asio::ip::address, size_t> perPeer_;  // live entries by peer
  // Entries not taken over, by peer, kept as they change: a newcomer at the
  // total bound finds the address that holds the most without a pass over
  // every entry.
  std::map<boost::asio::ip::address, size_t> untakenBy_;
};

// Gives the memory the allocator keeps free back to the system. After a
// burst of 248 connections with 60 KB headers, 23 MB stayed of a 36 MB
// peak without it, 17 MB with it (15 MB before the burst).
void releaseFreedMemory();

// A taken-over connection's entry, held by its new owner next to the socket
// and ended before the socket closes: once the descriptor is closed its
// number can be reused at once, and the table must never shut that down.
class ConnectionLease {
 public:
  ConnectionLease() = default;
  ConnectionLease(ConnectionTable& table, uint64_t id) : table_(&table), id_(id) {}
  ConnectionLease(ConnectionLease&& other) noexcept
      : table_(std::exchange(other.table_, nullptr)), id_(other.id_) {}
  ConnectionLease& operator=(ConnectionLease&& other) noexcept {
    if (this != &other) {
      end();
      table_ = std::exchange(other.table_, nullptr);
      id_ = other.id_;
    }
    return *this;
  }
  ~ConnectionLease() { end(); }
  // The peer was heard from just now.
  void heard() {
    if (table_) table_->heard(id_);
  }
  void unproven() {
    if (table_) table_->unproven(id_);
  }
  void proven() {
    if (table_) table_->proven(id_);
  }
  void end() {
    if (table_ && std::exchange(table_, nullptr)->remove(id_)) releaseFreedMemory();
  }

 private:
  ConnectionTable* table_ = nullptr;
  uint64_t id_ = 0;
};

// Keeps one connection's entry for the life of its thread.
class ConnectionTicket {
 public:
  ConnectionTicket(ConnectionTable& table, uint64_t id) : table_(table), id_(id) {}
  ~ConnectionTicket() {
    if (table_.remove(id_)) releaseFreedMemory();
  }
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;
  void waiting() { table_.waiting(id_); }
  void busy() { table_.busy(id_); }
  // The entry's end passes to the returned lease.
  ConnectionLease takenOver() {
    table_.takenOver(id_);
    return ConnectionLease(table_, id_);
  }

 private:
  ConnectionTable& table_;
  uint64_t id_;
};

}  // namespace kovi
