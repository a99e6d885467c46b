// Prints a signed update manifest for one Linux program file:
//   kovi-manifest [--notes FILE] <private-key.pem> <version> <program-file> <url> <expires>
// an unsigned one, for a program built without a key:
//   kovi-manifest [--notes FILE] --unsigned <version> <program-file> <url>
// or the public key to build the program with (KOVI_UPDATE_PUBKEY):
//   kovi-manifest --public-key <private-key.pem>
// FILE holds the release notes the update card shows (UTF-8 text, at most
// 2000 bytes); they are signed with the entry.
// The key is an Ed25519 private key in PEM (openssl genpkey -algorithm ed25519);
// <expires> is the Unix time after which programs refuse the manifest. The
// platform signed for is the one the program file's ELF header names. Only
// the built file is needed, so this runs where the key is kept, apart from
// the build host (scripts/release --public-key).
#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.hpp"
#include "update/signature.hpp"
#include "update/signing.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "kovi-manifest: %s\nusage: kovi-manifest [--notes FILE] <private-key.pem> <version> <program-file> <url> <expires>\n"
               "       kovi-manifest [--notes FILE] --unsigned <version> <program-file> <url>\n"
               "       kovi-manifest --public-key <private-key.pem>\n",
               why);
  return 2;
}

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--public-key") {
    std::string pem;
    if (!readFile(argv[2], pem)) return usage("cannot read the key file");
    auto key = kovi::publicKeyHex(pem);
    if (!key) return usage(key.error().c_str());
    std::printf("%s\n", key->c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string notes;
  if (args.size() >= 2 && args[0] == "--notes") {
    std::string raw;
    if (!readFile(std::string(args[1]).c_str(), raw)) return usage("cannot read the notes file");
    if (raw.size() > kovi::releaseNotesLimit) return usage("the notes file is longer than 2000 bytes");
    notes = kovi::releaseNotesText(raw);
    args.erase(args.begin(), args.begin() + 2);
  }
  const bool unsignedOne = !args.empty() && args[0] == "--unsigned";
  if (unsignedOne ? args.size() != 4 : args.size() != 5)
    return usage(unsignedOne ? "three arguments expected after --unsigned" : "five arguments expected");
  std::string pem, program;
  std::string_view version = args[1], url = args[3];
  if (!unsignedOne && !readFile(std::string(args[0]).c_str(), pem)) return usage("cannot read the key file");
  if (!kovi::versionTextValid(version)) return usage("the version must be 1 to 4 dotted numbers of at most 6 digits");
  if (!readFile(std::string(args[2]).c_str(), program) || program.empty()) return usage("cannot read the program file");
  if (url.empty()) return usage("empty URL");
  int64_t expires = 0;
  if (!unsignedOne) {
    std::string_view expiresText = args[4];
    auto [end, ec] = std::from_chars(expiresText.data(), expiresText.data() + expiresText.size(), expires);
    if (ec != std::errc{} || end != expiresText.data() + expiresText.size() || expires <= 0)
      return usage("the expiry must be a positive Unix time in seconds");
  }

  unsigned char digest[32];
  unsigned int len = 0;
  if (EVP_Digest(program.data(), program.size(), digest, &len, EVP_sha256(), nullptr) != 1) return usage("sha256 failed");
  // The platform comes from the file itself: a file signed for one
  // platform is never offered on another.
  auto platform = kovi::elfPlatform(program);
  if (!platform) return usage("the program file is not a Linux program of a known machine");
  kovi::updateFile file;
  file.SHA256 = kovi::hexDigest(digest);
  file.Size = static_cast<int64_t>(program.size());
  file.Expires = expires;
  std::string head = "{\"version\":" + kovi::jsonQuote(version);
  if (!notes.empty()) head += ",\"notes\":" + kovi::jsonQuote(notes);
  std::string entry = "\"url\":" + kovi::jsonQuote(url) + ",\"sha256\":\"" + file.SHA256 +
                      "\",\"size\":" + std::to_string(file.Size);
  if (!unsignedOne) {
    auto message = kovi::signedMessage(*platform, version, file, notes);
    if (!message) return usage("cannot form the signed text");
    auto sig = kovi::signMessage(pem, *message);
    if (!sig) return usage(sig.error().c_str());
    entry += ",\"expires\":" + std::to_string(expires) + ",\"sig\":\"" + *sig + "\"";
  }
  std::string out = head + ",\"files\":{\"linux\":{" + entry + "}}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
