#pragma once
// The update's pure pieces: version order, the manifest, the hand-over file
// and the health reply, each read from text without any I/O.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kovi {

struct updateFile {
  std::string URL;
  std::string SHA256;  // hexadecimal, either letter case
  int64_t Size = 0;    // 0 or less: not given
  int64_t Expires = 0; // Unix seconds after which the signature no longer holds; 0: not given
  std::string Sig;     // Ed25519 signature of signedMessage, hexadecimal or base64
};

struct updateManifest {
  std::string Version;
  std::map<std::string, updateFile> Files;  // platform name → file
  std::string Notes;  // what the release brings, as releaseNotesText leaves it; empty: none
};

// The longest release notes kept, in bytes.
inline constexpr size_t releaseNotesLimit = 2000;

// Release notes as the page may show them: valid UTF-8 (a broken sequence
// becomes U+FFFD), line ends as "\n", tabs as spaces, every other control
// character gone, cut to releaseNotesLimit without halving a character,
// with no white space at either end. Applying it twice changes nothing.
std::string releaseNotesText(std::string_view raw);

// True when dotted version a is strictly greater than b. Parts that are not
// decimal integers, and missing parts, count as 0.
bool versionGT(std::string_view a, std::string_view b);

// A version the program accepts from the network: 1 to 4 dot-separated parts
// of 1 to 6 decimal digits each, at most 32 characters. Nothing else can
// reach the terminal or the page as a version.
bool versionTextValid(std::string_view version);

// The first JSON value of `body` as a manifest; what follows it is ignored.
// Keys match in any letter case, unknown keys are ignored. Nothing when the
// value is cut short, malformed or of the wrong type anywhere, or when the
// version is neither absent nor valid.
// "notes" is a text, kept as releaseNotesText leaves it.
std::optional<updateManifest> parseManifest(std::string_view body);

// The hand-over file: "token" first, "ts" second, no spaces, no line end.
std::string handoverJSON(std::string_view token, int64_t ts);

struct Handover {
  std::string token;
  int64_t ts = 0;  // Unix seconds; 0 when absent
};
// The whole text must be one JSON object; keys in any order and letter case.
std::optional<Handover> parseHandover(std::string_view text);
// A hand-over written at `ts` may be taken at `now`: not from the future and
// at most 1800 s old.
bool handoverFresh(int64_t ts, int64_t now);
// A text of the form newToken makes: 22 characters of URL-safe base64.
bool tokenFormValid(std::string_view token);
// Fresh at `now` and carrying a token of the program's own form.
bool handoverUsable(const Handover& h, int64_t now);

// The exact text the release key signs for one platform's file: platform
// ("linux-x86_64"), version, lower-case digest, size and expiry, one per
// line after a fixed first line. Nothing when the platform is not 1 to 32 of
// a-z, 0-9, "_" and "-", the version is not valid or the digest is not 64
// hex digits. With release notes the first line is "kovi-update-v3" and the
// notes follow the last line to the end, so what the card says is signed
// too; without any, the text stays the one older releases signed.
std::optional<std::string> signedMessage(std::string_view platform, std::string_view version,
                                         const updateFile& file, std::string_view notes = {});

// The platform a Linux program file is built for, from its ELF header
// ("linux-x86_64", "linux-aarch64", ...); nothing for a file that is not an
// ELF program of a machine named here.
std::optional<std::string> elfPlatform(std::string_view fileStart);

// "ok" true and the "version" of a /health reply (its first JSON value);
// nothing when it is not that.
std::optional<std::string> parseHealth(std::string_view body);

// A JSON string literal the way the update's replies write texts.
std::string jsonQuote(std::string_view text);

// 64 lower-case hexadecimal digits of a SHA-256 digest.
std::string hexDigest(const unsigned char (&digest)[32]);
// Same digits, letter case aside.
bool digestMatches(std::string_view computedHex, std::string_view given);

}  // namespace kovi
