/*
 * Turns update texts into checked values and builds the texts that go the other way, without
 * touching files or the network. The JSON readers walk an object's members and hand each known key
 * to a shared field reader; one failed field discards the whole result. Manifest and health bodies
 * enter through firstValue, which tolerates trailing text, while a hand-over must parse as a
 * whole. A manifest's version and notes are checked or normalised before they are stored, and
 * signedMessage later rebuilds from such fields the exact bytes a signature covers.
 */
#include "update/manifest.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <limits>

#include "core/text.hpp"

namespace kovi {
namespace json = boost::json;
namespace {

// A decimal integer with an optional sign, else 0.
int64_t partValue(std::string_view part) { return parseDecimal(part).value_or(0); }

// Empty parts are kept, so "1..2" gives "1", "", "2" and an empty text gives one empty part;
// versionTextValid relies on this to refuse a stray dot. The parts are views into `v` and must not
// outlive its characters.
std::vector<std::string_view> splitDots(std::string_view v) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// `lower` is in lower case: the key matches it whatever the key's case.
bool keyIs(std::string_view key, std::string_view lower) { return equalsNoCase(key, lower); }

// Field readers: null leaves the field alone; another type is an error.
bool readString(const json::value& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}

bool readInt64(const json::value& v, int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  // The range is compared before the cast, since a larger value would turn negative:
  // 9223372036854775808 is refused here.
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get_uint64());
    return true;
  }
  return false;  // fractions, exponents, strings, out of range
}

bool readBool(const json::value& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

// Fills `out` as it goes, so a failure can leave it half written; parseManifest then drops the
// whole manifest. Keys that differ only in case, such as "url" and "URL", are separate members,
// and the later one wins.
bool readFile(const json::value& v, updateFile& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [key, value] : v.get_object()) {
    bool ok = true;
    if (keyIs(key, "url")) ok = readString(value, out.URL);
    else if (keyIs(key, "sha256")) ok = readString(value, out.SHA256);
    else if (keyIs(key, "size")) ok = readInt64(value, out.Size);
    else if (keyIs(key, "expires")) ok = readInt64(value, out.Expires);
    else if (keyIs(key, "sig")) ok = readString(value, out.Sig);
    if (!ok) return false;
  }
  return true;
}

// The first complete JSON value of `text`, ignoring what follows it.
std::optional<json::value> firstValue(std::string_view text) {
  json::stream_parser p;
  json::error_code ec;
  // write_some stops at the end of the first value, where write would report the extra text as an
  // error.
  p.write_some(text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  if (!p.done()) {
    p.finish(ec);  // a top-level number may still need its end
    if (ec || !p.done()) return std::nullopt;
  }
  return p.release();
}

}  // namespace

bool versionTextValid(std::string_view version) {
  // Four parts of six digits and three dots make 27 characters, so the limit of 32 refuses nothing
  // the later checks would accept; it bounds the text before it is split.
  if (version.empty() || version.size() > 32) return false;
  auto parts = splitDots(version);
  if (parts.size() > 4) return false;
  for (auto part : parts) {
    if (part.empty() || part.size() > 6) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares part by part as numbers, and the first difference decides: "1.10" beats "1.9" because
// 10 > 9. "1.2" and "1.2.0" are equal, so neither is greater.
bool versionGT(std::string_view a, std::string_view b) {
  auto pa = splitDots(a), pb = splitDots(b);
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    int64_t x = i < pa.size() ? partValue(pa[i]) : 0;
    int64_t y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::optional<updateManifest> parseManifest(std::string_view body) {
  auto value = firstValue(body);
  if (!value) return std::nullopt;
  updateManifest m;
  // A top-level null succeeds with an empty manifest, so a caller must expect an empty Version and
  // no Files.
  if (value->is_null()) return m;
  if (!value->is_object()) return std::nullopt;
  for (const auto& [key, v] : value->get_object()) {
    if (keyIs(key, "version")) {
      if (!readString(v, m.Version)) return std::nullopt;
      if (!m.Version.empty() && !versionTextValid(m.Version)) return std::nullopt;
    } else if (keyIs(key, "notes")) {
      if (!readString(v, m.Notes)) return std::nullopt;
      m.Notes = releaseNotesText(m.Notes);
    } else if (keyIs(key, "files")) {
      if (v.is_null()) continue;
      if (!v.is_object()) return std::nullopt;
      for (const auto& [platform, entry] : v.get_object()) {
        // The entry is created before it is read, so a platform whose value is null still appears,
        // with default fields. checkSignature reports such an entry as missing its signature.
        updateFile& f = m.Files[std::string(platform)];
        if (!readFile(entry, f)) return std::nullopt;
      }
    }
  }
  return m;
}

std::string releaseNotesText(std::string_view raw) {
  std::string out;
  for (size_t at = 0; at < raw.size();) {
    Utf8Char c = decodeUtf8(raw, at);
    at += c.length;
    if (c.value == '\r') {
      // The "\n" is added on the next round: "a\r\nb" becomes "a\nb", while a lone "\r" becomes a
      // line end by itself.
      if (at < raw.size() && raw[at] == '\n') continue;  // "\r\n" is one line end
      out += '\n';
    } else if (c.value == '\t') {
      out += ' ';
    } else if (c.value == '\n' || (c.value >= 0x20 && c.value != 0x7f && !(c.value >= 0x80 && c.value < 0xa0))) {
      appendUtf8(out, c.value);  // an invalid byte arrives here as U+FFFD
    }
  }
  auto blank = [](char c) { return c == ' ' || c == '\n'; };
  // Trimming comes after the cut, because the cut can expose a space or line end that stood inside
  // the text. It only shortens the view, so the limit still holds.
  std::string_view kept = utf8Prefix(out, releaseNotesLimit);
  while (!kept.empty() && blank(kept.front())) kept.remove_prefix(1);
  while (!kept.empty() && blank(kept.back())) kept.remove_suffix(1);
  return std::string(kept);
}

std::string handoverJSON(std::string_view token, int64_t ts) {
  return "{\"token\":" + jsonQuote(token) + ",\"ts\":" + std::to_string(ts) + "}";
}

std::optional<Handover> parseHandover(std::string_view text) {
  json::error_code ec;
  // Unlike firstValue, json::parse fails when anything but white space follows the value.
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  // Absent keys are no error here: the token stays empty and ts stays 0. handoverUsable is what
  // refuses an empty token, by its length.
  Handover h;
  for (const auto& [key, value] : v.get_object()) {
    bool ok = true;
    if (keyIs(key, "token")) ok = readString(value, h.token);
    else if (keyIs(key, "ts")) ok = readInt64(value, h.ts);
    if (!ok) return std::nullopt;
  }
  return h;
}

// Both ends count: at now = 10000, a ts from 8200 to 10000 is fresh. The subtraction is on `now`
// because ts comes from the file and could be near the int64 limits, where arithmetic on it would
// overflow.
bool handoverFresh(int64_t ts, int64_t now) { return ts <= now && ts >= now - 1800; }

bool tokenFormValid(std::string_view token) {
  if (token.size() != 22) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool handoverUsable(const Handover& h, int64_t now) { return handoverFresh(h.ts, now) && tokenFormValid(h.token); }

// The checks on platform, version and digest keep line feeds out of those fields, so none can
// spill into the next line. The notes are not checked and may hold line feeds, which is why they
// come last.
std::optional<std::string> signedMessage(std::string_view platform, std::string_view version,
                                         const updateFile& file, std::string_view notes) {
  if (platform.empty() || platform.size() > 32) return std::nullopt;
  for (char c : platform)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return std::nullopt;
  if (!versionTextValid(version) || file.SHA256.size() != 64) return std::nullopt;
  std::string digest;
  for (char c : file.SHA256) {
    // Folding to lower case gives one message for a digest, whichever case the manifest wrote it
    // in.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    digest += c;
  }
  // These bytes must match what was signed exactly, including the line feed after the expiry when
  // there are no notes; any change makes existing signatures fail.
  return std::string(notes.empty() ? "kovi-update-v2\n" : "kovi-update-v3\n") + std::string(platform) + "\n" +
         std::string(version) + "\n" + digest + "\n" + std::to_string(file.Size) + "\n" +
         std::to_string(file.Expires) + "\n" + std::string(notes);
}

std::optional<std::string> elfPlatform(std::string_view f) {
  // e_ident: magic, class (1: 32-bit, 2: 64-bit), data (1: little-endian);
  // e_type at 16 and e_machine at 18, both 16-bit.
  if (f.size() < 20 || f.substr(0, 4) != "\x7f" "ELF" || f[5] != 1) return std::nullopt;
  // The bytes go through unsigned char because a plain char may be signed: B7 00 must read as 183,
  // not as a negative number.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(f[at]) | static_cast<unsigned char>(f[at + 1]) << 8); };
  unsigned type = u16(16), machine = u16(18);
  bool wide = f[4] == 2;
  if (type != 2 && type != 3) return std::nullopt;  // an executable or a position-independent one
  // Class and machine must agree: a 32-bit file with machine 62 matches no row and gives nothing.
  if (wide && machine == 62) return "linux-x86_64";
  if (wide && machine == 183) return "linux-aarch64";
  if (wide && machine == 243) return "linux-riscv64";
  if (!wide && machine == 3) return "linux-i386";
  if (!wide && machine == 40) return "linux-arm";
  return std::nullopt;
}

// An absent or null "ok" counts as false and gives nothing. An absent "version" still succeeds
// with an empty string, which callers must tell apart from nothing.
std::optional<std::string> parseHealth(std::string_view body) {
  auto value = firstValue(body);
  if (!value || !value->is_object()) return std::nullopt;
  bool ok = false;
  std::string version;
  for (const auto& [key, v] : value->get_object()) {
    bool good = true;
    if (keyIs(key, "ok")) good = readBool(v, ok);
    else if (keyIs(key, "version")) good = readString(v, version);
    if (!good) return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return version;
}

std::string jsonQuote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up don't pass for control characters below 0x20. Such
    // bytes are copied as they are, without checking that they form valid UTF-8.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control characters, and <, > and & so a reply is safe inside HTML.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // Line and paragraph separators end a line in some script parsers.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two remaining bytes of the sequence; the loop steps over the first.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string hexDigest(const unsigned char (&digest)[32]) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool digestMatches(std::string_view computedHex, std::string_view given) {
  // An empty `given`, as from a manifest without a digest, matches nothing, not even an empty
  // computedHex.
  if (given.empty() || given.size() != computedHex.size()) return false;
  return keyIs(given, computedHex);  // computedHex is lower-case
}

}  // namespace kovi
