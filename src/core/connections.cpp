#include "core/connections.hpp"

#include <sys/socket.h>

namespace kovi {

std::map<uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::oldestWaiting(
    const boost::asio::ip::address* peer) {
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (evictable(e) && (!peer || e.peer == *peer) &&
        (best == entries_.end() || e.since < best->second.since))
      best = it;
  }
  return best;
}

std::map<uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::quietestTaken(
    const boost::asio::ip::address& peer) {
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (e.taken && !e.evicted && e.fd >= 0 && e.peer == peer &&
        (best == entries_.end() || e.since < best->second.since))
      best = it;
  }
  return best;
}

void ConnectionTable::adjustWaiting(const Entry& e, bool wasEvictable) {
  if (evictable(e) == wasEvictable) return;
  if (!wasEvictable)
    ++waitingBy_[e.peer];
  else if (--waitingBy_[e.peer] == 0)
    waitingBy_.erase(e.peer);
}

uint64_t ConnectionTable::evict(std::map<uint64_t, Entry>::iterator it) {
  Entry& e = it->second;
  // The blocked read or write of its thread returns and the thread removes
  // the entry; a parked one the accept loop closes at once.
  ::shutdown(e.fd, SHUT_RDWR);
  bool was = evictable(e);
  e.evicted = true;
  adjustWaiting(e, was);
  --live_;
  if (--perPeer_[e.peer] == 0) perPeer_.erase(e.peer);
  return it->first;
}

std::optional<uint64_t> ConnectionTable::admit(const boost::asio::ip::address& peer, int fd,
                                               std::optional<uint64_t>* evicted) {
  std::lock_guard lock(mu_);
  if (evicted) evicted->reset();
  auto own = perPeer_.find(peer);
  if (own != perPeer_.end() && own->second >= maxPerPeer_) {
    auto victim = oldestWaiting(&peer);
    // A phone that dropped off the network leaves its WebSockets open until
    // their silence ends them; its own newcomer must not wait for that.
    if (victim == entries_.end()) victim = quietestTaken(peer);
    if (victim == entries_.end()) return std::nullopt;
    uint64_t gone = evict(victim);
    if (evicted) *evicted = gone;
  } else if (live_ >= maxTotal_) {
    // Room is made by the address that holds the most waiting connections.
    const boost::asio::ip::address* most = nullptr;
    size_t count = 0;
    for (const auto& [p, n] : waitingBy_)
      if (n > count) most = &p, count = n;
    if (!most) return std::nullopt;
    uint64_t gone = evict(oldestWaiting(most));
    if (evicted) *evicted = gone;
  }
  uint64_t id = next_++;
  auto it = entries_.emplace(id, Entry{peer, fd, true, false, false, Clock::now()}).first;
  adjustWaiting(it->second, false);
  ++live_;
  ++perPeer_[peer];
  return id;
}

void ConnectionTable::waiting(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    bool was = evictable(it->second);
    it->second.waiting = true;
    it->second.since = Clock::now();
    adjustWaiting(it->second, was);
  }
}

void ConnectionTable::busy(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    bool was = evictable(it->second);
    it->second.waiting = false;
    adjustWaiting(it->second, was);
  }
}

void ConnectionTable::takenOver(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    bool was = evictable(it->second);
    it->second.waiting = false;
    it->second.taken = true;
    it->second.since = Clock::now();
    adjustWaiting(it->second, was);
  }
}

void ConnectionTable::heard(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.since = Clock::now();
}

void ConnectionTable::remove(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (!it->second.evicted) {
    --live_;
    if (--perPeer_[it->second.peer] == 0) perPeer_.erase(it->second.peer);
  }
  bool was = evictable(it->second);
  it->second.waiting = false;
  adjustWaiting(it->second, was);
  entries_.erase(it);
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace kovi
