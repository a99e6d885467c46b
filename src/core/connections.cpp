#include "core/connections.hpp"

#include <sys/socket.h>

namespace kovi {

std::map<uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::oldestUntaken(
    const boost::asio::ip::address& peer) {
  auto best = entries_.end();
  auto better = [&](const Entry& e) {
    if (best == entries_.end()) return true;
    const Entry& b = best->second;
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
    if (e.taken && !e.evicted && e.fd >= 0 && e.peer == peer &&
        (best == entries_.end() || e.since < best->second.since))
      best = it;
  }
  return best;
}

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

uint64_t ConnectionTable::evict(std::map<uint64_t, Entry>::iterator it) {
  Entry& e = it->second;
  // The blocked read or write of its thread returns and the thread removes
  // the entry; a parked one the accept loop closes at once.
  ::shutdown(e.fd, SHUT_RDWR);
  bool was = evictable(e);
  e.evicted = true;
  adjustUntaken(e, was);
  --live_;
  if (--perPeer_[e.peer] == 0) perPeer_.erase(e.peer);
  return it->first;
}

std::optional<uint64_t> ConnectionTable::admit(const boost::asio::ip::address& peer, int fd,
                                               std::optional<uint64_t>* evicted) {
  std::lock_guard lock(mu_);
  if (evicted) evicted->reset();
  auto own = perPeer_.find(peer);
  const size_t total = isLoopback(peer) ? maxTotal_ : maxTotal_ - loopbackReserve_;
  if (own != perPeer_.end() && own->second >= maxPerPeer_) {
    auto victim = oldestUntaken(peer);
    // A phone that dropped off the network leaves its WebSockets open until
    // their silence ends them; its own newcomer must not wait for that.
    if (victim == entries_.end()) victim = quietestTaken(peer);
    if (victim == entries_.end()) return std::nullopt;
    uint64_t gone = evict(victim);
    if (evicted) *evicted = gone;
  } else if (live_ >= total) {
    const boost::asio::ip::address* most = nullptr;
    size_t count = 0;
    // A stranger's newcomer never takes a place kept for the laptop itself.
    const bool local = isLoopback(peer);
    for (const auto& [p, n] : untakenBy_)
      if (n > count && (local || !isLoopback(p))) most = &p, count = n;
    if (!most) return std::nullopt;
    uint64_t gone = evict(oldestUntaken(*most));
    if (evicted) *evicted = gone;
  }
  uint64_t id = next_++;
  auto it = entries_.emplace(id, Entry{peer, fd, true, false, false, Clock::now()}).first;
  adjustUntaken(it->second, false);
  ++live_;
  ++perPeer_[peer];
  return id;
}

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
  it->second.fd = -1;
  adjustUntaken(it->second, was);
  entries_.erase(it);
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace kovi
