/*
 * Keeps the book of remembered phones and answers a page's records about them. Methods that use
 * the list load it afresh under mu_, and changes are made to that copy and saved back; open
 * sessions and failed attempts live only in memory. A session registers with attach, and its Cut
 * is called once its phone is gone from the file, whether forgotten or dropped for room.
 * phoneRecord turns each request into calls on the one book from phoneBook and builds the replies,
 * taking the lock anew for each call.
 */
#include "control/phones.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/token.hpp"

namespace kovi {
namespace json = boost::json;
namespace {

// 64 bits: ten full sextets and four bits, eleven characters.
std::string newId(const unsigned char (&bytes)[8]) { return base64Url(bytes); }

}  // namespace

PhoneBook::PhoneBook(PhonesFile file, Random random) : file_(std::move(file)), random_(std::move(random)) {}

std::vector<RememberedPhone> PhoneBook::list() {
  std::lock_guard lock(mu_);
  return file_.load();
}

std::optional<PhoneBook::Made> PhoneBook::remember(std::string_view name, std::string_view address, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto phones = file_.load();
  Made made;
  unsigned char idBytes[8];
  // Draws a new id and key together until the id is unused, since a file with one id twice would
  // be refused whole.
  do {
    if (!random_(idBytes, sizeof idBytes) || !random_(made.phone.key.data(), made.phone.key.size()))
      return std::nullopt;
    made.phone.id = newId(idBytes);
  } while (std::any_of(phones.begin(), phones.end(), [&](const auto& p) { return p.id == made.phone.id; }));
  made.phone.name = cleanPhoneName(name);
  made.phone.added = made.phone.lastSeen = now;
  // An address outside the file's alphabet, such as "fe80::1%eth0" with its "%", is stored as
  // empty. Kept as it is, it would make the next load refuse every phone.
  made.phone.address = validPhoneAddress(address) ? std::string(address) : std::string();
  // With 16 phones kept, the one with the smallest lastSeen goes (the first in the file among
  // equals), leaving 15 and room for the new one. A seventeenth would make parsePhonesFile refuse
  // the file.
  if (phones.size() >= maxRememberedPhones) {
    auto oldest = std::min_element(phones.begin(), phones.end(),
                                   [](const auto& a, const auto& b) { return a.lastSeen < b.lastSeen; });
    // Copied before the erase, which ends the element `oldest` points to.
    made.dropped = *oldest;
    phones.erase(oldest);
  }
  phones.push_back(made.phone);
  // The dropped phone's sessions are cut only after the save: if it fails, that phone is still in
  // the file and its sessions go on.
  if (!file_.save(phones)) return std::nullopt;
  if (made.dropped) cutSessions(made.dropped->id);
  return made;
}

std::optional<PhoneKey> PhoneBook::keyOf(std::string_view id) {
  std::lock_guard lock(mu_);
  std::optional<PhoneKey> found;
  for (const auto& p : file_.load())
    if (tokenEquals(id, p.id)) found = p.key;
  return found;
}

std::optional<std::string> PhoneBook::cameBack(std::string_view id, std::string_view address, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto phones = file_.load();
  for (auto& p : phones) {
    if (p.id != id) continue;
    // A wall clock set back does not make a phone look older: with 1000 stored and 900 now, 1000
    // stays. remember picks the phone to drop by this value.
    p.lastSeen = std::max(p.lastSeen, now);
    if (validPhoneAddress(address)) p.address = std::string(address);
    file_.save(phones);  // a last-seen time not written costs only the order of going
    return p.name;
  }
  return std::nullopt;
}

// False stands for both an unknown id and a failed save.
bool PhoneBook::rename(std::string_view id, std::string_view name) {
  std::lock_guard lock(mu_);
  auto phones = file_.load();
  for (auto& p : phones) {
    if (p.id != id) continue;
    p.name = cleanPhoneName(name);
    return file_.save(phones);
  }
  return false;
}

bool PhoneBook::forget(std::string_view id) {
  std::lock_guard lock(mu_);
  auto phones = file_.load();
  auto it = std::find_if(phones.begin(), phones.end(), [&](const auto& p) { return p.id == id; });
  if (it == phones.end()) return false;
  phones.erase(it);
  // Saved before the sessions are cut, so a failed save leaves both the phone and its sessions as
  // they were.
  if (!file_.save(phones)) return false;
  cutSessions(id);
  return true;
}

// Counts before removing, as the file is the only source of the number. Every attached session is
// cut, whatever its id; the entries stay until each session detaches.
std::optional<std::size_t> PhoneBook::forgetAll() {
  std::lock_guard lock(mu_);
  std::size_t n = file_.load().size();
  if (!file_.remove()) return std::nullopt;
  for (auto& [ticket, s] : sessions_) s.second();
  return n;
}

// keyOf takes mu_, so this must not be called with the lock held.
bool PhoneBook::remembered(std::string_view id) { return keyOf(id).has_value(); }

// The ticket returned is the one the entry was stored under, as the increment comes after. `cut`
// must stay callable until detach, and must not call back into this book: it runs with mu_ held,
// and a std::mutex cannot be locked twice by one thread.
std::uint64_t PhoneBook::attach(std::string id, Cut cut) {
  std::lock_guard lock(mu_);
  sessions_.emplace(nextTicket_, std::make_pair(std::move(id), std::move(cut)));
  return nextTicket_++;
}

void PhoneBook::detach(std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  sessions_.erase(ticket);
}

// Under the lock: a session detaches (under it) before it goes.
void PhoneBook::cutSessions(std::string_view id) {
  for (auto& [ticket, s] : sessions_)
    if (s.first == id) s.second();
}

// Failures at 0, 10, 20, 30 and 40 s refuse an attempt at 50 s, with five still in the window. At
// 60 s the first has aged out (60 - 0 >= 60), four remain and the attempt is allowed. Asking
// records nothing; attemptFailed does that.
bool PhoneBook::attemptAllowed(const boost::asio::ip::address& address, Steady::time_point now) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(address);
  if (it == failures_.end()) return true;
  auto& times = it->second;
  while (!times.empty() && now - times.front() >= phoneAttemptWindow) times.pop_front();
  // An emptied entry is removed rather than kept: attemptFailed calls back() on each deque, which
  // needs at least one time in it.
  if (times.empty()) {
    failures_.erase(it);
    return true;
  }
  return times.size() < phoneAttemptsPerWindow;
}

void PhoneBook::attemptFailed(const boost::asio::ip::address& address, Steady::time_point now) {
  std::lock_guard lock(mu_);
  // Bounded: the addresses of the last window only.
  if (failures_.size() >= 4096) std::erase_if(failures_, [&](const auto& f) { return now - f.second.back() >= phoneAttemptWindow; });
  // Creates the entry when the address is new; the push that follows at once keeps it from staying
  // empty. Times go in at the back, so the front is the oldest as long as callers pass a `now`
  // that does not go back.
  auto& times = failures_[address];
  times.push_back(now);
  while (times.size() > phoneAttemptsPerWindow) times.pop_front();
}

PhoneBook* phoneBook() {
  // Set up once, on the first call, even with several threads calling. The environment is read
  // only then, and a null result stays for the whole run.
  static PhoneBook* book = []() -> PhoneBook* {
    auto path = phonesFilePath(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (!path) return nullptr;
    // Never destroyed: sessions may still ask it while the process exits.
    return new PhoneBook(PhonesFile(*path, static_cast<std::uint32_t>(::getuid())),
                         [](unsigned char* b, std::size_t n) { return RAND_bytes(b, static_cast<int>(n)) == 1; });
  }();
  return book;
}

std::string rememberedPhonesLine() {
  PhoneBook* book = phoneBook();
  if (!book) return "[info] remembered phones: none (no home folder to keep them in)\n";
  // This loads the file, so a bad one is set aside and logged already at start-up.
  std::size_t n = book->list().size();
  // Nothing to say of none: a first start's banner stays as it was.
  if (n == 0) return {};
  std::string count = n == 1 ? "1 remembered phone" : std::to_string(n) + " remembered phones";
  return "[info] " + count + " (kovi --forget-phones forgets them)\n";
}

namespace {

// The key is left out on purpose of the list's form: it goes to a page only in the answer to
// remember_phone. Without a `self`, no entry is marked as the session's own.
std::string listRecord(PhoneBook& book, const std::optional<std::string>& self, std::string_view done = {}) {
  json::array list;
  for (const auto& p : book.list())
    list.push_back(json::object{{"id", p.id},
                                {"name", p.name},
                                {"added", p.added},
                                {"lastSeen", p.lastSeen},
                                {"address", p.address},
                                {"self", self && *self == p.id}});
  json::object o{{"phones", std::move(list)}};
  if (!done.empty()) o["done"] = done;
  return json::serialize(o);
}

// A missing key and a value that is no string both give "". As a name that becomes "Phone"; as an
// id it matches nothing, since stored ids have eleven characters.
std::string field(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Wall-clock time, because the stored times must still mean something after a restart; the attempt
// window uses the steady clock instead.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<std::vector<std::string>> phoneRecord(std::string_view bytes, std::string_view action,
                                                    std::string_view get, const boost::asio::ip::address& address,
                                                    std::optional<std::string>& self) {
  const bool ours = get == "phones" || action == "remember_phone" || action == "forget_phone" || action == "rename_phone";
  if (!ours) return std::nullopt;
  PhoneBook* book = phoneBook();
  if (!book) return std::vector<std::string>{"{\"phones\":[],\"error\":\"nowhere to keep them\"}"};
  if (get == "phones") return std::vector<std::string>{listRecord(*book, self)};
  boost::system::error_code ec;
  json::value v = json::parse(bytes, ec);
  // An empty vector, unlike nullopt, tells the caller that the record was one of these but has no
  // answer.
  if (ec || !v.is_object()) return std::vector<std::string>{};
  const auto& o = v.get_object();
  const std::string who = address.to_string();
  if (action == "remember_phone") {
    auto made = book->remember(field(o, "name"), who, unixNow());
    if (!made) return std::vector<std::string>{"{\"phone\":null,\"error\":\"not kept\"}"};
    if (made->dropped)
      printOut("[info] remembered phones are at most " + std::to_string(maxRememberedPhones) + ": forgot " +
               escapeControls(made->dropped->name) + ", the one unused longest\n");
    printOut("[info] phone remembered: " + escapeControls(made->phone.name) + " from " + who + "\n");
    // Set before the list is built, so that the new phone already shows "self" true in it.
    self = made->phone.id;
    json::object phone{{"id", made->phone.id}, {"key", keyHex(made->phone.key)}, {"name", made->phone.name}};
    return std::vector<std::string>{json::serialize(json::object{{"phone", std::move(phone)}}), listRecord(*book, self)};
  }
  const std::string id = field(o, "id");
  if (action == "rename_phone") {
    // The result is not used here: the list is read again afterwards and carries whichever name is
    // in the file.
    book->rename(id, field(o, "name"));
    return std::vector<std::string>{listRecord(*book, self, "rename_phone")};
  }
  // Looked up before forgetting, since the name is gone from the file afterwards and the log line
  // needs it.
  std::string name;
  for (const auto& p : book->list())
    if (p.id == id) name = p.name;
  // Forgetting this very phone ends this session: its list may not arrive.
  if (book->forget(id)) {
    printOut("[info] remembered phone " + escapeControls(name) + " forgotten, from " + who + "\n");
    // The session no longer has a phone of its own, so later lists mark none.
    if (self && *self == id) self.reset();
  }
  return std::vector<std::string>{listRecord(*book, self, "forget_phone")};
}

}  // namespace kovi
