// Prints a signed update manifest for one Linux program file:
//   kovi-manifest <private-key.pem> <version> <program-file> <url> <expires>
// or the public key to build the program with (KOVI_UPDATE_PUBKEY):
//   kovi-manifest --public-key <private-key.pem>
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

#include "update/manifest.hpp"
#include "update/signature.hpp"
#include "update/signing.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "kovi-manifest: %s\nusage: kovi-manifest <private-key.pem> <version> <program-file> <url> <expires>\n"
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
  if (argc != 6) return usage("five arguments expected");
  std::string pem, program;
  std::string_view version = argv[2], url = argv[4], expiresText = argv[5];
  if (!readFile(argv[1], pem)) return usage("cannot read the key file");
  if (!kovi::versionTextValid(version)) return usage("the version must be 1 to 4 dotted numbers of at most 6 digits");
  if (!readFile(argv[3], program) || program.empty()) return usage("cannot read the program file");
  if (url.empty()) return usage("empty URL");
  int64_t expires = 0;
  auto [end, ec] = std::from_chars(expiresText.data(), expiresText.data() + expiresText.size(), expires);
  if (ec != std::errc{} || end != expiresText.data() + expiresText.size() || expires <= 0)
    return usage("the expiry must be a positive Unix time in seconds");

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
  auto message = kovi::signedMessage(*platform, version, file);
  if (!message) return usage("cannot form the signed text");
  auto sig = kovi::signMessage(pem, *message);
  if (!sig) return usage(sig.error().c_str());
  std::string out = "{\"version\":" + kovi::jsonQuote(version) + ",\"files\":{\"linux\":{\"url\":" + kovi::jsonQuote(url) +
                    ",\"sha256\":\"" + file.SHA256 + "\",\"size\":" + std::to_string(file.Size) +
                    ",\"expires\":" + std::to_string(expires) + ",\"sig\":\"" + *sig + "\"}}}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
