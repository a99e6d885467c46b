#include "core/connections.hpp"

#include <sys/socket.h>

namespace kovi {

std::map<uint64_t, ConnectionTable::Entry>::iterator ConnectionTable::oldestWaiting(
    const boost::asio::ip::address* peer) {
  auto best = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    if (e.waiting && !e.evicted && e.fd >= 0 && (!peer || e.peer == *peer) &&
        (best == entries_.end() || e.since < best->second.since))
      best = it;
  }
  return best;
}

void ConnectionTable::evict(std::map<uint64_t, Entry>::iterator it) {
  Entry& e = it->second;
  // The blocked read of its thread returns; the thread removes the entry.
  ::shutdown(e.fd, SHUT_RDWR);
  e.evicted = true;
  --live_;
  if (--perPeer_[e.peer] == 0) perPeer_.erase(e.peer);
}

std::optional<uint64_t> ConnectionTable::admit(const boost::asio::ip::address& peer, int fd) {
  std::lock_guard lock(mu_);
  auto own = perPeer_.find(peer);
  if (own != perPeer_.end() && own->second >= maxPerPeer_) {
    auto victim = oldestWaiting(&peer);
    if (victim == entries_.end()) return std::nullopt;
    evict(victim);
  }
  if (live_ >= maxTotal_) {
    // Room is made by the address that holds the most waiting connections.
    std::map<boost::asio::ip::address, size_t> waitingBy;
    for (const auto& [id, e] : entries_)
      if (e.waiting && !e.evicted && e.fd >= 0) ++waitingBy[e.peer];
    const boost::asio::ip::address* most = nullptr;
    size_t count = 0;
    for (const auto& [p, n] : waitingBy)
      if (n > count) most = &p, count = n;
    if (!most) return std::nullopt;
    evict(oldestWaiting(most));
  }
  uint64_t id = next_++;
  entries_.emplace(id, Entry{peer, fd, true, false, Clock::now()});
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
  if (auto it = entries_.find(id); it != entries_.end()) it->second.waiting = false;
}

void ConnectionTable::takenOver(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    it->second.waiting = false;
    it->second.fd = -1;
  }
}

void ConnectionTable::remove(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (!it->second.evicted) {
    --live_;
    if (--perPeer_[it->second.peer] == 0) perPeer_.erase(it->second.peer);
  }
  entries_.erase(it);
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return live_;
}

}  // namespace kovi
