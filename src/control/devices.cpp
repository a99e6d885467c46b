/*
 * Keeps one process-wide record of the peer addresses that count as connected, and carries out the
 * commands that cut them off. A socket enters through a DeviceLease and leaves with its
 * destructor, while a plain request only leaves a timestamp that expires; listing merges both by
 * address. One mutex guards the record, and replacing the pairing token runs under it, so a socket
 * opening at that moment is either cut or finds that its lease does not count.
 */
#include "control/devices.hpp"


#include "core/log.hpp"
#include "core/state.hpp"
#include "core/token.hpp"

namespace kovi {
namespace {

DeviceBook& book() {
  // Never destroyed: detached connection threads may still end their leases
  // while the process exits.
  static auto& b = *new DeviceBook;
  return b;
}

void announce(const boost::asio::ip::address& address) {
  printOut("[info] plain connection from " + address.to_string() + "\n");
}

// Held while the callback runs too, so the callback must not call onNewPairingCode: the mutex is
// not recursive.
std::mutex showMu;
std::function<void(const std::string&)>& shower() {
  static auto& s = *new std::function<void(const std::string&)>;
  return s;
}

}  // namespace

// The caller holds mu_. An open socket counts however old it is; a proof counts at 59 s but not at
// 60 s, the same edge forget() uses.
bool DeviceBook::counted(const boost::asio::ip::address& address, Clock::time_point now) const {
  for (const auto& [id, socket] : open_)
    if (socket.address == address) return true;
  auto it = seen_.find(address);
  return it != seen_.end() && now - it->second < deviceWindow;
}

void DeviceBook::forget(Clock::time_point now) {
  for (auto it = seen_.begin(); it != seen_.end();)
    it = now - it->second >= deviceWindow ? seen_.erase(it) : std::next(it);
}

DeviceBook::Opened DeviceBook::open(const boost::asio::ip::address& address, DeviceKind kind, Cut cut,
                                    Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Asked before the entry goes in, or the socket would find itself and no address would be fresh.
  bool fresh = !counted(address, now);
  // Ids start at 1 and are not reused, which leaves 0 to mean "no entry" in DeviceLease and in
  // count().
  std::uint64_t id = nextId_++;
  open_.emplace(id, Socket{address, kind, std::move(cut)});
  return {id, fresh};
}

// An id that keepOnly() already erased is fine here: erasing a missing key does nothing.
void DeviceBook::close(std::uint64_t id) {
  std::lock_guard lock(mu_);
  open_.erase(id);
}

bool DeviceBook::seen(const boost::asio::ip::address& address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  forget(now);
  bool fresh = !counted(address, now);
  // Each proof restarts the window: with no open socket and requests at 0, 50 and 100 s, only the
  // first is fresh and the address expires at 160 s.
  seen_[address] = now;
  return fresh;
}

int DeviceBook::count(Clock::time_point now) { return static_cast<int>(list(0, now).size()); }

std::vector<DeviceEntry> DeviceBook::list(std::uint64_t asker, Clock::time_point now) {
  std::lock_guard lock(mu_);
  forget(now);
  std::map<boost::asio::ip::address, bool> secure;  // every address counted, and whether it holds a session
  for (const auto& [address, when] : seen_) secure[address] = false;
  // Runs after the loop above, which writes false and would wipe a session's mark; one secure
  // socket marks its address even beside plain ones.
  for (const auto& [id, socket] : open_) secure[socket.address] |= socket.kind == DeviceKind::secure;
  std::optional<boost::asio::ip::address> self;
  if (auto it = open_.find(asker); it != open_.end()) self = it->second.address;
  std::vector<DeviceEntry> out;
  out.reserve(secure.size());
  if (self) out.push_back({*self, secure[*self], true});
  for (const auto& [address, session] : secure)
    if (address != self) out.push_back({address, session, false});
  return out;
}

bool DeviceBook::keepOnly(std::uint64_t keep, const std::function<void()>& first) {
  std::lock_guard lock(mu_);
  auto kept = open_.find(keep);
  if (kept == open_.end()) return false;
  // Both callbacks run with mu_ held and must not call back into the book. `first` waits for the
  // check above, so an asker already cut changes nothing.
  if (first) first();
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->first == keep) {
      ++it;
      continue;
    }
    if (it->second.cut) it->second.cut();
    it = open_.erase(it);
  }
  for (auto it = seen_.begin(); it != seen_.end();)
    it = it->first == kept->second.address ? std::next(it) : seen_.erase(it);
  return true;
}

DeviceLease::DeviceLease(boost::asio::ip::address address, DeviceKind kind, DeviceBook::Cut cut,
                         std::uint64_t proof, bool announceNew)
    : address_(std::move(address)) {
  auto opened = book().open(address_, kind, std::move(cut), DeviceBook::Clock::now());
  // Read after the entry is in: a new pairing code either finds the entry
  // and cuts it, or came before it and shows here.
  if (pairingToken.generation() != proof) {
    book().close(opened.id);
    return;
  }
  id_ = opened.id;
  if (opened.fresh && announceNew) announce(address_);
}

DeviceLease::~DeviceLease() {
  // id_ stays set after keepOnly() cuts the socket, so counts() tells only how construction went.
  if (id_) book().close(id_);
}

void deviceSeen(const boost::asio::ip::address& address) {
  if (book().seen(address, DeviceBook::Clock::now())) announce(address);
}

int connectedDevices() { return book().count(DeviceBook::Clock::now()); }

std::string devicesRecord(const DeviceLease& asker, std::string_view done) {
  auto entries = book().list(asker.id(), DeviceBook::Clock::now());
  std::string out = "{\"devices\":" + std::to_string(entries.size()) + ",\"list\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i) out += ',';
    // An address's text is digits, dots, colons and hex: nothing to escape.
    out += "{\"address\":\"" + e.address.to_string() + "\",\"kind\":\"" + (e.secure ? "secure" : "plain") +
           "\",\"self\":" + (e.self ? "true" : "false") + "}";
  }
  out += ']';
  if (!done.empty()) out += ",\"done\":\"" + std::string(done) + "\"";
  return out + "}";
}

std::optional<std::vector<std::string>> sessionCommand(std::string_view action, const DeviceLease& asker) {
  if (action == "disconnect_others") {
    if (!asker.counts() || !book().keepOnly(asker.id())) return std::vector<std::string>{};
    printOut("[info] " + asker.address().to_string() + " disconnected the other devices\n");
    return std::vector<std::string>{devicesRecord(asker, action)};
  }
  if (action == "new_pairing_code") {
    std::string fresh = newToken();
    // Of two sessions asking at once, the first to get the lock cuts the other, whose keepOnly()
    // then returns false and whose token is never set.
    if (!asker.counts() || !book().keepOnly(asker.id(), [&] { pairingToken.set(fresh); }))
      return std::vector<std::string>{};
    printOut("[info] new pairing code from " + asker.address().to_string() +
             ": the old one is refused now; other devices scan the new QR code\n");
    {
      std::lock_guard lock(showMu);
      if (shower()) shower()(fresh);
    }
    // The token's alphabet (URL-safe base64) needs no JSON escaping.
    return std::vector<std::string>{"{\"token\":\"" + fresh + "\"}", devicesRecord(asker)};
  }
  return std::nullopt;
}

void onNewPairingCode(std::function<void(const std::string& token)> show) {
  std::lock_guard lock(showMu);
  shower() = std::move(show);
}

}  // namespace kovi
