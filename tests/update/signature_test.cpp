// The release key's signature over a manifest entry, with keys made here.
#include "update/signature.hpp"
#include "update/signing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

namespace kovi {
namespace {

// A fresh Ed25519 private key in PEM.
std::string newKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(DecodeBinary, HexOrBase64OfExactlyTheLength) {
  const std::string bytes = std::string("\x00\x01\xfe\xff", 4) + std::string(28, '\x5a');
  std::string hexAll;
  for (int i = 0; i < 28; ++i) hexAll += "5a";
  const std::string lowerHex = "0001feff" + hexAll;
  const std::string b64 = base64(bytes);  // standard alphabet, padded
  std::string urlSafe = b64.substr(0, b64.size() - 1);
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
  };
  const Case cases[] = {
      {"lower hex", lowerHex, true},
      {"upper hex", "0001FEFF" + hexAll, true},
      {"base64 padded", b64, true},
      {"base64 url-safe unpadded", urlSafe, true},
      {"hex one short", lowerHex.substr(2), false},
      {"hex not hex", "0g01feff" + hexAll, false},
      {"base64 of 31 bytes", base64(bytes.substr(1)), false},
      {"base64 low bits set", b64.substr(0, 42) + "B=", false},
      {"base64 with a space", b64.substr(0, 20) + " " + b64.substr(21), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto got = decodeBinary(c.text, 32);
    EXPECT_EQ(got.has_value(), c.decodes) << c.name << ": " << c.text;
    if (got && c.decodes) {
      EXPECT_EQ(*got, bytes) << c.name;
    }
  }
}

TEST(CheckSignature, EachFieldIsBoundAndTheExpiryHolds) {
  const int64_t now = 1800000000;
  const std::string pem = newKeyPem(), otherPem = newKeyPem();
  ASSERT_FALSE(pem.empty());
  const std::string key = publicKeyHex(pem).value();
  const std::string digest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto sign = [&](const std::string& keyPem, const std::string& version, updateFile f,
                  std::string_view platform = updatePlatform) {
    f.Sig = signMessage(keyPem, signedMessage(platform, version, f).value()).value();
    return f;
  };
  const updateFile base{.URL = "https://h/k", .SHA256 = digest, .Size = 4096, .Expires = now + 60};
  const updateFile good = sign(pem, "1.11", base);
  auto with = [&](auto change) {
    updateFile f = good;
    change(f);
    return f;
  };
  std::string b64Sig = base64(decodeBinary(good.Sig, 64).value());
  std::string b64Key = base64(decodeBinary(key, 32).value());
  struct Case {
    const char* name;
    std::string version;
    updateFile file;
    std::string key;
    SigCheck result;
  };
  const Case cases[] = {
      {"good", "1.11", good, key, SigCheck::ok},
      {"signature in base64", "1.11", with([&](updateFile& f) { f.Sig = b64Sig; }), key, SigCheck::ok},
      {"key in base64", "1.11", good, b64Key, SigCheck::ok},
      {"digest in upper case", "1.11", with([](updateFile& f) { for (char& c : f.SHA256) c = static_cast<char>(std::toupper(c)); }), key, SigCheck::ok},
      {"another URL", "1.11", with([](updateFile& f) { f.URL = "https://elsewhere/k"; }), key, SigCheck::ok},
      {"expires this second", "1.11", with([&](updateFile& f) { f = sign(pem, "1.11", [&] { auto b = base; b.Expires = now; return b; }()); }), key, SigCheck::ok},
      {"no sig", "1.11", with([](updateFile& f) { f.Sig.clear(); }), key, SigCheck::missing},
      {"no expiry", "1.11", with([](updateFile& f) { f.Expires = 0; }), key, SigCheck::missing},
      {"other version", "1.12", good, key, SigCheck::invalid},
      {"signed for another platform", "1.11",
       sign(pem, "1.11", base, updatePlatform == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64"), key,
       SigCheck::invalid},
      {"other size", "1.11", with([](updateFile& f) { f.Size = 4097; }), key, SigCheck::invalid},
      {"other digest", "1.11", with([](updateFile& f) { f.SHA256[63] = '0'; }), key, SigCheck::invalid},
      {"later expiry", "1.11", with([](updateFile& f) { f.Expires += 86400; }), key, SigCheck::invalid},
      {"another key's signature", "1.11", sign(otherPem, "1.11", base), key, SigCheck::invalid},
      {"one bit flipped", "1.11", with([](updateFile& f) { f.Sig[5] = f.Sig[5] == '0' ? '1' : '0'; }), key, SigCheck::invalid},
      {"signature cut", "1.11", with([](updateFile& f) { f.Sig.resize(126); }), key, SigCheck::invalid},
      {"key unreadable", "1.11", good, "not a key", SigCheck::invalid},
      {"expired a second ago", "1.11", with([&](updateFile& f) { f = sign(pem, "1.11", [&] { auto b = base; b.Expires = now - 1; return b; }()); }), key, SigCheck::expired},
      {"expired and forged", "1.11", with([](updateFile& f) { f.Expires = 1; }), key, SigCheck::invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(checkSignature(c.version, c.file, c.key, now), c.result) << c.name;
  EXPECT_EQ(checkSignature("linux-riscv64", "1.11", sign(pem, "1.11", base, "linux-riscv64"), key, now), SigCheck::ok);
  EXPECT_EQ(sigReason(SigCheck::missing), "signature missing");
  EXPECT_EQ(sigReason(SigCheck::invalid), "signature invalid");
  EXPECT_EQ(sigReason(SigCheck::expired), "signature expired");
}

TEST(CheckOffer, OnlySignedNotesReachTheCard) {
  const int64_t now = 1800000000;
  const std::string pem = newKeyPem();
  const std::string key = publicKeyHex(pem).value();
  const updateFile base{.URL = "https://h/k", .SHA256 = std::string(64, 'c'), .Size = 4096, .Expires = now + 60};
  auto signedFor = [&](std::string_view notes, int64_t expires) {
    updateFile f = base;
    f.Expires = expires;
    f.Sig = signMessage(pem, signedMessage(updatePlatform, "1.11", f, notes).value()).value();
    return f;
  };
  struct Case {
    const char* name;
    updateFile file;
    std::string notes;  // as the manifest carries them
    SigCheck result;
    std::string shown;
  };
  const Case cases[] = {
      {"notes signed", signedFor("Faster", now + 60), "Faster", SigCheck::ok, "Faster"},
      {"no notes, older text", signedFor("", now + 60), "", SigCheck::ok, ""},
      {"notes added to an older signature", signedFor("", now + 60), "Visit evil.example", SigCheck::ok, ""},
      {"notes changed", signedFor("Faster", now + 60), "Faster!", SigCheck::invalid, "Faster!"},
      {"signed notes taken away", signedFor("Faster", now + 60), "", SigCheck::invalid, ""},
      {"expired with its notes", signedFor("Faster", now - 1), "Faster", SigCheck::expired, "Faster"},
  };
  for (const auto& c : cases) {
    std::string notes = c.notes;
    EXPECT_EQ(checkOffer("1.11", c.file, notes, key, now), c.result) << c.name;
    if (c.result == SigCheck::ok) {
      EXPECT_EQ(notes, c.shown) << c.name;
      // The installation checks again with what the offer kept.
      EXPECT_EQ(checkSignature("1.11", c.file, key, now, notes), SigCheck::ok) << c.name;
    }
  }
}

TEST(SignMessage, RefusesAnythingButAnEd25519Key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                         EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  EXPECT_FALSE(signMessage(std::string(data, static_cast<size_t>(n)), "m"));
  EXPECT_FALSE(signMessage("", "m"));
  EXPECT_FALSE(publicKeyHex("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

}  // namespace
}  // namespace kovi
