/*
 * Decides which open connection loses its place when a newcomer needs one. admit picks a victim
 * and evict shuts its socket down and drops it from the live counts at once, while the entry stays
 * in the map until its owner calls remove. The public methods take the one mutex and the private
 * helpers rely on it being held. Flags and per-address counts must move together: code that
 * changes whether an entry is evictable notes the old answer first and hands it to adjustUntaken.
 */
#include "core/connections.hpp"

#include <malloc.h>
#include <sys/socket.h>

namespace kovi {

std::map<uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::oldestUntaken(
    const boost::asio::ip::address& peer) {
  auto best = entries_.end();
  auto better = [&](const Entry& e) {
    if (best == entries_.end()) return true;
    const Entry& b = best->second;
    // Age decides only between two of a kind: an entry waiting for one second is chosen before one
    // busy for a minute.
    if (e.waiting != b.waiting) return e.waiting;
    return e.since < b.since;
  };
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (evictable(it->second) && it->second.peer == peer && better(it->second)) best = it;
  return best;
}

std::map<uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::quietestTaken(
    const boost::asio::ip::address& peer) {
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (e.taken && !e.stranger && !e.own && !e.evicted && e.fd >= 0 && e.peer == peer &&
        (best == entries_.end() || e.since < best->second.since))
      best = it;
  }
  return best;
}

// Call it after the flags of `e` have changed, with what evictable said before. Counts that reach
// zero are erased, so an address found in untakenBy_ has at least one evictable entry; admit
// depends on that.
void ConnectionTable::adjustUntaken(const Entry& e, bool wasEvictable) {
  if (evictable(e) == wasEvictable) return;
  if (!wasEvictable)
    ++untakenBy_[e.peer];
  else if (--untakenBy_[e.peer] == 0)
    untakenBy_.erase(e.peer);
}

namespace {

bool isLoopback(const boost::asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace

// Runs once for an entry, from evict or from remove; the `evicted` flag keeps remove from
// subtracting it again. It reads `own` and `stranger`, so both must still be as they were counted.
void ConnectionTable::unlive(Entry& e) {
  --live_;
  if (e.own) --ownLive_;
  if (--perPeer_[e.peer] == 0) perPeer_.erase(e.peer);
  if (e.stranger && --strangersBy_[e.peer] == 0) strangersBy_.erase(e.peer);
}

uint64_t ConnectionTable::evict(std::map<uint64_t, Entry>::iterator it) {
  Entry& e = it->second;
  // The blocked read or write of its thread returns and the thread removes
  // the entry; a parked one the accept loop closes at once.
  ::shutdown(e.fd, SHUT_RDWR);
  bool was = evictable(e);
  e.evicted = true;
  adjustUntaken(e, was);
  unlive(e);
  return it->first;
}

std::optional<uint64_t> ConnectionTable::admit(const boost::asio::ip::address& peer, int fd,
                                               std::optional<uint64_t>* evicted, const OwnUser& ownUser) {
  std::lock_guard lock(mu_);
  if (evicted) evicted->reset();
  auto made = [&](std::map<uint64_t, Entry>::iterator victim) {
    uint64_t gone = evict(victim);
    if (evicted) *evicted = gone;
  };
  bool own = false;
  // The address's own bound comes first. An eviction there lowers live_ by one before the newcomer
  // raises it again, so the total cannot grow and needs no check of its own.
  auto at = perPeer_.find(peer);
  if (at != perPeer_.end() && at->second >= maxPerPeer_) {
    auto victim = oldestUntaken(peer);
    // A phone that dropped off the network leaves its WebSockets open until
    // their silence ends them; its own newcomer must not wait for that.
    if (victim == entries_.end()) victim = quietestTaken(peer);
    if (victim == entries_.end()) return std::nullopt;
    made(victim);
  } else if (live_ - ownLive_ >= maxTotal_ - loopbackReserve_) {
    // The address that holds the most evictable places gives one up.
    const boost::asio::ip::address* most = nullptr;
    // With a total of 100 and 4 places kept, this branch starts at 96 live connections outside
    // kept places. The strict comparison leaves a tie with the address that comes first in the
    // map.
    size_t count = 0;
    for (const auto& [p, n] : untakenBy_)
      if (n > count) most = &p, count = n;
    // Evicting first spares the look-up, which only a place nothing else
    // can give needs.
    if (most) {
      // The count above zero guarantees a victim. `most` points at a key that the eviction may
      // erase, so it must not be read afterwards.
      made(oldestUntaken(*most));
    } else if (live_ < maxTotal_ && isLoopback(peer) && ownUser && ownUser()) {
      own = true;  // a kept place, for the program's own user alone
    } else {
      return std::nullopt;
    }
  }
  uint64_t id = next_++;
  auto it = entries_.emplace(id, Entry{peer, fd, true, false, false, false, own, Clock::now()}).first;
  // The entry was in no count before, hence false; one in a kept place is not evictable and stays
  // out of untakenBy_.
  adjustUntaken(it->second, false);
  ++live_;
  if (own) ++ownLive_;
  ++perPeer_[peer];
  peak_ = std::max(peak_, live_);
  return id;
}

// Neither this nor busy calls adjustUntaken, since `waiting` affects the order of eviction but not
// whether an entry is evictable. An unknown id is ignored.
void ConnectionTable::waiting(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.waiting = true;
    it->second.since = Clock::now();
  }
}

void ConnectionTable::busy(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.waiting = false;
    it->second.since = Clock::now();
  }
}

void ConnectionTable::takenOver(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    bool was = evictable(it->second);
    it->second.waiting = false;
    it->second.taken = true;
    it->second.since = Clock::now();
    adjustUntaken(it->second, was);
  }
}

void ConnectionTable::unproven(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // An evicted entry has already left the counts, and a second call for the same stranger would
  // count it twice.
  if (it == entries_.end() || it->second.evicted || it->second.stranger) return;
  Entry& e = it->second;
  bool was = evictable(e);
  e.stranger = true;
  e.waiting = false;
  e.since = Clock::now();
  // The stranger flag makes a taken-over entry evictable again, so it returns to untakenBy_.
  adjustUntaken(e, was);
  // With a limit of 4, the fifth stranger of an address gets past this line and the oldest of the
  // other four is evicted, which brings the count back to 4.
  if (++strangersBy_[e.peer] <= strangersPerPeer_) return;
  auto oldest = entries_.end();
  for (auto o = entries_.begin(); o != entries_.end(); ++o)
    if (o != it && o->second.stranger && !o->second.evicted && o->second.fd >= 0 && o->second.peer == e.peer &&
        (oldest == entries_.end() || o->second.since < oldest->second.since))
      oldest = o;
  if (oldest != entries_.end()) evict(oldest);
}

void ConnectionTable::proven(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // For an evicted stranger unlive has already lowered strangersBy_; lowering it again here would
  // corrupt the count.
  if (it == entries_.end() || it->second.evicted || !it->second.stranger) return;
  Entry& e = it->second;
  bool was = evictable(e);
  e.stranger = false;
  e.since = Clock::now();
  if (--strangersBy_[e.peer] == 0) strangersBy_.erase(e.peer);
  adjustUntaken(e, was);
}

void ConnectionTable::heard(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end() && !it->second.stranger) it->second.since = Clock::now();
}

bool ConnectionTable::remove(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  if (!it->second.evicted) unlive(it->second);
  bool was = evictable(it->second);
  // Clearing the descriptor makes the entry not evictable, so adjustUntaken takes it out of its
  // address's count before it is erased.
  it->second.fd = -1;
  adjustUntaken(it->second, was);
  entries_.erase(it);
  // After a peak of 248, the removal that leaves 62 open returns true and the peak becomes 62.
  // Later removals then return false until the peak has climbed to 64 again.
  if (peak_ < 64 || live_ > peak_ / 4) return false;
  peak_ = live_;
  return true;
}

// The lease and the ticket call this after remove has returned, so the table's mutex is not held
// while the allocator works.
void releaseFreedMemory() { ::malloc_trim(0); }

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace kovi
