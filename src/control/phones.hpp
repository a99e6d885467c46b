#pragma once
// Remembered phones: a phone that paired with the token may ask to be
// remembered; it then holds a device key, and after a restart of the
// program (a new token) it opens its secure session with that key instead.
// The file (phone_store.hpp) is what holds them, read again at every use,
// so that `kovi --forget-phones` or a file set aside counts at once.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/phone_file.hpp"
#include "control/phone_store.hpp"

namespace kovi {

// Failed attempts with a phone's id that one address may make in a window;
// past them its attempts are refused unheard until the oldest ages out.
inline constexpr std::size_t phoneAttemptsPerWindow = 5;
inline constexpr std::chrono::seconds phoneAttemptWindow{60};

class PhoneBook {
 public:
  using Cut = std::function<void()>;
  using Steady = std::chrono::steady_clock;
  // Fills a key and an id's bytes; false when the random source fails.
  using Random = std::function<bool(unsigned char* bytes, std::size_t n)>;

  PhoneBook(PhonesFile file, Random random);

  std::vector<RememberedPhone> list();

  struct Made {
    RememberedPhone phone;
    std::optional<RememberedPhone> dropped;  // the oldest unused, to make room
  };
  // A new phone with a fresh id and key; nothing when it cannot be kept.
  std::optional<Made> remember(std::string_view name, std::string_view address, std::int64_t now);

  // The key of a remembered id. Every entry is compared, each in constant
  // time, so the answer's time tells nothing of which ids exist.
  std::optional<PhoneKey> keyOf(std::string_view id);

  // It opened a session: last seen now, from `address`. Its name, or
  // nothing when it was forgotten meanwhile.
  std::optional<std::string> cameBack(std::string_view id, std::string_view address, std::int64_t now);

  bool rename(std::string_view id, std::string_view name);
  // Forgets it and ends its open sessions; false when it was not remembered.
  bool forget(std::string_view id);
  // Forgets every phone; how many there were, or nothing when the file stays.
  std::optional<std::size_t> forgetAll();
  bool remembered(std::string_view id);

  // An open session of a remembered phone, ended when it is forgotten.
  std::uint64_t attach(std::string id, Cut cut);
  void detach(std::uint64_t ticket);

  // Attempts with an id, per address (see phoneAttemptsPerWindow).
  bool attemptAllowed(const boost::asio::ip::address& address, Steady::time_point now);
  void attemptFailed(const boost::asio::ip::address& address, Steady::time_point now);

  const std::string& path() const { return file_.path(); }

 private:
  void cutSessions(std::string_view id);

  std::mutex mu_;  // the file and the sessions; never held across a cut's socket work
  PhonesFile file_;
  Random random_;
  std::uint64_t nextTicket_ = 1;
  std::map<std::uint64_t, std::pair<std::string, Cut>> sessions_;
  std::map<boost::asio::ip::address, std::deque<Steady::time_point>> failures_;
};

// The program's book, from XDG_STATE_HOME or HOME; nothing when neither
// names a folder.
PhoneBook* phoneBook();

// The start-up line: how many phones are remembered.
std::string rememberedPhonesLine();

// What a secure session's phone records send back, in order, or nothing
// for a record that is none of them:
//   {"action":"remember_phone","name":…}   -> {"phone":{"id","key","name"}}, then the list
//   {"action":"forget_phone","id":…}       -> the list, "done":"forget_phone"
//   {"action":"rename_phone","id":…,"name":…} -> the list
//   {"get":"phones"}                       -> the list
// The list: {"phones":[{"id","name","added","lastSeen","address","self"},…]},
// "self" true for `self`, the session's own phone. `self` becomes the new
// phone's id once it is remembered.
std::optional<std::vector<std::string>> phoneRecord(std::string_view bytes, std::string_view action,
                                                    std::string_view get, const boost::asio::ip::address& address,
                                                    std::optional<std::string>& self);

}  // namespace kovi
