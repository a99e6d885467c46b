/*
 * Turns the remembered phones' text into records and back, touching no file and keeping nothing
 * between calls. Reading goes from the outside in: size, JSON, top-level keys, version, user,
 * count, then each entry through phoneFrom; the first check that fails ends it with a fault and no
 * phones. Writing checks nothing, so the phones given to it must already pass the same id, name
 * and address rules, or the next read refuses the whole file. cleanPhoneName brings an arbitrary
 * name within those rules.
 */
#include "control/phone_file.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <set>

#include "core/text.hpp"

namespace kovi {
namespace json = boost::json;
namespace {

constexpr int fileVersion = 1;

bool idChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // lower case only: the writer's form is the one form
}

// Two digits make one byte, high half first: "a3" gives 10 << 4 | 3 = 163. The length test comes
// first, so that 2 * i + 1 stays inside `hex`.
std::optional<PhoneKey> keyFromHex(std::string_view hex) {
  PhoneKey key{};
  if (hex.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return key;
}

// Exactly these keys, each once (the parser keeps duplicates' last value, so
// the count tells them).
bool hasExactly(const json::object& o, std::initializer_list<std::string_view> keys) {
  if (o.size() != keys.size()) return false;
  for (auto k : keys)
    if (!o.contains(k)) return false;
  return true;
}

// A whole number from 0 to INT64_MAX, also used for the file's user. Boost.JSON keeps a parsed
// integer as int64 when it fits and as uint64 above that, so negatives, fractions and larger
// numbers give nothing.
std::optional<std::int64_t> seconds(const json::value& v) {
  if (v.is_int64() && v.get_int64() >= 0) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v.get_uint64());
  return std::nullopt;
}

std::optional<RememberedPhone> phoneFrom(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  // at() throws on a missing key, so this check has to come before the lookups below.
  if (!hasExactly(o, {"id", "name", "key", "added", "lastSeen", "address"})) return std::nullopt;
  const auto *id = o.at("id").if_string(), *name = o.at("name").if_string(), *key = o.at("key").if_string(),
             *address = o.at("address").if_string();
  if (!id || !name || !key || !address) return std::nullopt;
  auto added = seconds(o.at("added")), seen = seconds(o.at("lastSeen"));
  auto k = keyFromHex(*key);
  if (!added || !seen || !k || !validPhoneId(*id) || !validPhoneName(*name) || !validPhoneAddress(*address))
    return std::nullopt;
  return RememberedPhone{std::string(*id), std::string(*name), *k, *added, *seen, std::string(*address)};
}

}  // namespace

// The words end up in the log line PhonesFile::load writes after "damaged: ". The last return
// serves a value outside the enum.
std::string_view faultText(PhonesFileFault fault) {
  switch (fault) {
    case PhonesFileFault::tooLong: return "too long";
    case PhonesFileFault::notJson: return "not JSON";
    case PhonesFileFault::notOurs: return "written for another user";
    case PhonesFileFault::badShape: return "not in this program's form";
    case PhonesFileFault::badPhone: return "a phone not in this program's form";
    case PhonesFileFault::duplicate: return "a phone listed twice";
    case PhonesFileFault::tooMany: return "more phones than are kept";
  }
  return "damaged";
}

bool validPhoneId(std::string_view id) {
  if (id.size() != phoneIdLength) return false;
  for (char c : id)
    if (!idChar(c)) return false;
  return true;
}

bool validPhoneName(std::string_view name) {
  if (name.empty() || name.size() > maxPhoneNameBytes) return false;
  // The tests look at decoded characters, not bytes: U+0085 arrives as C2 85, and only its value
  // shows it is a control. U+2028 and U+2029 are refused because they break lines too.
  for (std::size_t at = 0; at < name.size();) {
    Utf8Char c = decodeUtf8(name, at);
    if (!c.valid || c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F) || c.value == 0x2028 || c.value == 0x2029)
      return false;
    at += c.length;
  }
  return true;
}

// Checks the alphabet and length, not that the text is a real address. Empty passes, which
// PhoneBook::remember relies on when it has no usable address to store.
bool validPhoneAddress(std::string_view address) {
  if (address.size() > 45) return false;
  for (char c : address)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':'))
      return false;
  return true;
}

// Runs of spaces shrink to one as well. "  Anna \n  phone " loses its leading spaces while `out`
// is empty, keeps one space after "Anna", drops the newline and the two spaces behind it, and ends
// as "Anna phone" once the last space is trimmed.
std::string cleanPhoneName(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    Utf8Char c = decodeUtf8(name, at);
    // Stepping on before the tests lets `continue` skip a character without reading it again.
    at += c.length;
    if (!c.valid || c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F) || c.value == 0x2028 || c.value == 0x2029)
      continue;
    if (c.value == ' ' && (out.empty() || out.back() == ' ')) continue;
    appendUtf8(out, c.value);
  }
  // The cut comes before the trim, because it can itself leave a space at the end.
  out = std::string(utf8Prefix(out, maxPhoneNameBytes));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "Phone" : out;
}

// Lower case, as hexDigit accepts nothing else: the byte 163 becomes "a3".
std::string keyHex(const PhoneKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

PhonesFileRead parsePhonesFile(std::string_view bytes, std::uint32_t uid) {
  const auto refused = [](PhonesFileFault f) { return PhonesFileRead{{}, f}; };
  if (bytes.size() > maxPhonesFileBytes) return refused(PhonesFileFault::tooLong);
  // Not a fault, so a file of no bytes is left where it is instead of being set aside.
  if (bytes.empty()) return {};
  json::parse_options opts;
  // The form nests three deep (object, array, object). Deeper text than this limit is refused as
  // notJson.
  opts.max_depth = 4;
  boost::system::error_code ec;
  json::value v = json::parse(bytes, ec, {}, opts);
  if (ec) return refused(PhonesFileFault::notJson);
  const auto* top = v.if_object();
  if (!top || !hasExactly(*top, {"version", "user", "phones"})) return refused(PhonesFileFault::badShape);
  const auto& version = top->at("version");
  const auto* list = top->at("phones").if_array();
  if (!list || !(version.is_int64() && version.get_int64() == fileVersion))
    return refused(PhonesFileFault::badShape);
  auto user = seconds(top->at("user"));
  if (!user) return refused(PhonesFileFault::badShape);
  // Checked before any entry is read, so another user's file is reported as that, whatever its
  // phones look like.
  if (*user != static_cast<std::int64_t>(uid)) return refused(PhonesFileFault::notOurs);
  if (list->size() > maxRememberedPhones) return refused(PhonesFileFault::tooMany);
  std::vector<RememberedPhone> phones;
  std::set<std::string> ids;
  for (const auto& entry : *list) {
    auto phone = phoneFrom(entry);
    if (!phone) return refused(PhonesFileFault::badPhone);
    if (!ids.insert(phone->id).second) return refused(PhonesFileFault::duplicate);
    phones.push_back(std::move(*phone));
  }
  return {std::move(phones), std::nullopt};
}

// The keys here and those in phoneFrom and parsePhonesFile must change together: the reader
// refuses both a missing key and an extra one.
std::string phonesFileText(const std::vector<RememberedPhone>& phones, std::uint32_t uid) {
  json::array list;
  for (const auto& p : phones)
    list.push_back(json::object{{"id", p.id},
                                {"name", p.name},
                                {"key", keyHex(p.key)},
                                {"added", p.added},
                                {"lastSeen", p.lastSeen},
                                {"address", p.address}});
  json::object top{{"version", fileVersion}, {"user", uid}, {"phones", std::move(list)}};
  return json::serialize(top) + "\n";
}

}  // namespace kovi
