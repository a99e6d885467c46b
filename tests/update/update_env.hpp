#pragma once
// What the update's end-to-end tests share: a program file in a directory of
// its own, the manifest and file server, and the phone's side of the update.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_server.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "update/manifest.hpp"
#include "update/signature.hpp"
#include "update/signing.hpp"

namespace kovi::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(const std::string& path, const std::string& data, fs::perms mode) {
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the mode changes, even to a read-only one.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  fs::permissions(path, mode);
}

inline std::string sha256Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xa5 becomes "a5", and a SHA-256 digest gives 64 characters.
  for (unsigned i = 0; i < len; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
  return out;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The next version's program (KOVI_NEXT_BIN) and its version text.
inline std::string nextBinary() {
  const char* p = std::getenv("KOVI_NEXT_BIN");
  if (!p) throw std::runtime_error("KOVI_NEXT_BIN is not set");
  return p;
}
inline std::string nextVersion() {
  const char* v = std::getenv("KOVI_NEXT_VERSION");
  // Unlike nextBinary, an unset variable gives an empty text here, not an exception.
  return v ? v : "";
}

inline std::string envPath(const char* name) {
  const char* p = std::getenv(name);
  if (!p) throw std::runtime_error(std::string(name) + " is not set");
  return p;
}
// The program of this version trusting the test key (kovi itself is built
// with the release key, by default none).
inline std::string signedBinary() { return envPath("KOVI_SIGNED_BIN"); }
// The program built with KOVI_SELF_UPDATE off, as a package has it.
inline std::string packagedBinary() { return envPath("KOVI_PACKAGED_BIN"); }
// The test key's private half, TEST ONLY.
inline std::string testKeyPem() { return readAll(envPath("KOVI_TEST_UPDATE_KEY")); }
inline std::string manifestTool() { return envPath("KOVI_MANIFEST_TOOL"); }
inline std::string legacySupervisor() { return envPath("KOVI_LEGACY_SUPERVISOR"); }
inline std::string portImpostor() { return envPath("KOVI_PORT_IMPOSTOR"); }

inline int64_t unixNow() { return static_cast<int64_t>(std::time(nullptr)); }

// Puts this test process (and what it starts from now on) in a mount
// namespace of its own, where a test may mount without touching the
// machine's mounts. Needs root, and no other thread yet.
inline bool ownMountNamespace() {
  return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A copy of the program in a fresh directory, as a user would have it.
// With `room` the directory is a small disk of its own (a tmpfs, see
// ownMountNamespace) with about that many bytes free beside the program.
class ProgramDir {
 public:
  explicit ProgramDir(const std::string& source = signedBinary(), std::optional<uintmax_t> room = std::nullopt) {
    char tmpl[] = "/tmp/kovi-update-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (room) {
      uintmax_t size = fs::file_size(source) + *room;
      std::string options = "mode=0755,size=" + std::to_string((size + 4095) / 4096 * 4096);
      if (::mount("kovi-small-disk", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw std::runtime_error("cannot mount a tmpfs");
      mounted_ = true;
    }
    fs::permissions(dir_, fs::perms(0755));
    fs::copy_file(source, program());
    fs::permissions(program(), fs::perms(0755));
  }
  ~ProgramDir() {
    std::error_code ec;
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    fs::permissions(dir_, fs::perms(0755), ec);
    fs::remove_all(dir_, ec);
  }
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;
  const std::string& dir() const { return dir_; }
  std::string program() const { return dir_ + "/kovi"; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool has(const std::string& name) const { return fs::exists(path(name)); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename());
    return out;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A manifest with one Linux entry; "expires" and "sig" only when given.
inline std::string manifestWith(const std::string& version, const updateFile& f) {
  std::string entry = R"({"url":")" + f.URL + R"(","sha256":")" + f.SHA256 + R"(","size":)" + std::to_string(f.Size);
  if (f.Expires != 0) entry += R"(,"expires":)" + std::to_string(f.Expires);
  if (!f.Sig.empty()) entry += R"(,"sig":")" + f.Sig + "\"";
  return R"({"version":")" + version + R"(","files":{"linux":)" + entry + "}}}";
}

// `f` signed with `pem` for an hour from now (for this build's platform
// unless told), or as it is when its fields cannot be signed (no digest).
inline updateFile signedWith(const std::string& pem, const std::string& version, updateFile f,
                             int64_t expires = unixNow() + 3600, std::string_view platform = updatePlatform) {
  f.Expires = expires;
  auto message = signedMessage(platform, version, f);
  if (!message) return f;
  auto sig = signMessage(pem, *message);
  if (!sig) throw std::runtime_error(sig.error());
  f.Sig = *sig;
  return f;
}

// A fresh Ed25519 private key in PEM, trusted by no program.
inline std::string newKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot make a key");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The usual manifest, signed with the test key.
inline std::string manifestJSON(const std::string& version, const std::string& url,
                                const std::string& sha256, long size) {
  return manifestWith(version, signedWith(testKeyPem(), version, {.URL = url, .SHA256 = sha256, .Size = size}));
}

// The program of `dir`, view-only and without colours (so that any escape
// byte on its output came from elsewhere), asking `manifestUrl` for updates.
inline std::unique_ptr<KoviProcess> startProgram(const ProgramDir& dir, const std::string& manifestUrl,
                                                 std::optional<uid_t> uid = std::nullopt) {
  return std::make_unique<KoviProcess>(ProcessOptions{
      .env = {{"PATH", "/nonexistent"}, {"KOVI_UPDATE_URL", manifestUrl}, {"NO_COLOR", "1"}},
      .program = dir.program(),
      .uid = uid,
  });
}

// "/update" as the phone reads it.
inline boost::json::object updateStatus(const std::string& token) {
  HttpReply r = get("/update?token=" + token);
  if (r.status != 200) return {};
  boost::json::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  return !ec && v.is_object() ? v.as_object() : boost::json::object{};
}

// Strings come back without quotes and other values as JSON text, so the number 5 gives "5" and
// null gives "null".
inline std::string field(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return "<absent>";
  if (it->value().is_string()) return std::string(it->value().as_string());
  return boost::json::serialize(it->value());
}

// Samples about every 50 ms, so a state that passes between two polls can be missed. The limit is
// checked only before each request, which may itself run past it.
inline bool waitState(const std::string& token, const std::string& state, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (field(updateStatus(token), "status") == state) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The phone's tap on the update button.
inline HttpReply tapUpdate(const std::string& token) {
  return request("POST", "/api/update", R"({"action":"update","token":")" + token + "\"}");
}

// The version "/health" reports; empty while nothing answers.
inline std::string healthVersion() {
  HttpReply r = get("/health");
  if (r.status != 200) return {};
  boost::json::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  // Without the contains check, field would return "<absent>" as if it were a version.
  if (ec || !v.is_object() || !v.as_object().contains("version")) return {};
  return field(v.as_object(), "version");
}

inline bool waitHealthVersion(const std::string& version, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (healthVersion() == version) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A supervisor running from `oldProgram`.
inline bool supervisorRunning(const std::string& oldProgram) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string cmdline = readAll(e.path().string() + "/cmdline");
    // Arguments in cmdline each end in a NUL byte, so matching both NULs compares the whole path
    // and the whole flag. Entries of "/proc" that are not processes read as empty and do not
    // match.
    if (cmdline.starts_with(oldProgram + '\0' + "--kovi-supervise" + '\0')) return true;
  }
  return false;
}

// A pipe holding `token`, as the supervisor passes it on: the next program
// started inherits the read end, which `fd()` names for KOVI_HANDOVER_FD.
class TokenPipe {
 public:
  explicit TokenPipe(const std::string& token) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    bool written = ::write(fds[1], token.data(), token.size()) == static_cast<ssize_t>(token.size());
    ::close(fds[1]);
    read_ = fds[0];
    if (!written || ::fcntl(read_, F_SETFD, 0) != 0) throw std::runtime_error("pipe failed");
  }
  ~TokenPipe() { close(); }
  TokenPipe(const TokenPipe&) = delete;
  TokenPipe& operator=(const TokenPipe&) = delete;
  std::string fd() const { return std::to_string(read_); }
  // Once the program has started: this side's copy goes.
  void close() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }

 private:
  int read_ = -1;
};

// The id of a process that has ended.
inline pid_t endedProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The processes running `program` (their executable, links resolved).
inline std::vector<pid_t> processesOf(const std::string& program) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    auto exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe == program) out.push_back(static_cast<pid_t>(std::stol(e.path().filename())));
  }
  return out;
}

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The program offering an update at /kovi-1.11, ready for the phone's tap.
struct Offered {
  ProgramDir dir;
  FileServer server;
  std::unique_ptr<KoviProcess> kovi;
  std::string token;
  std::string original;

  // The program (the signed build unless `source` says otherwise, in a
  // directory with `room` bytes free when given) with a manifest offering
  // `file` with the given digest and size, signed with the test key.
  Offered(const Reply& file, const std::string& sha256, long size, std::optional<uid_t> uid = std::nullopt,
          const std::string& source = signedBinary(), std::optional<uintmax_t> room = std::nullopt)
      : Offered(
            file, [&](const std::string& url) { return manifestJSON("1.11", url, sha256, size); }, uid, source,
            room) {}

  // The same with the manifest `manifest` makes for the file's address.
  Offered(const Reply& file, const std::function<std::string(const std::string&)>& manifest,
          std::optional<uid_t> uid = std::nullopt, const std::string& source = signedBinary(),
          std::optional<uintmax_t> room = std::nullopt)
      : dir(source, room) {
    server.set("/kovi-1.11", file);
    server.set("/version.json", {.body = manifest(server.url("/kovi-1.11"))});
    original = readAll(dir.program());
    kovi = startProgram(dir, server.url("/version.json"), uid);
    EXPECT_TRUE(kovi->waitReady()) << kovi->err();
    token = fetchPairingToken();
    EXPECT_TRUE(kovi->waitForOutput("[update] KOVI v1.11 available", 10s)) << kovi->out();
  }

  // The installation failed with `reason`, the old program runs on unchanged,
  // and the directory holds `left` besides it.
  void expectFailed(const std::string& reason, std::set<std::string> left = {},
                    std::chrono::milliseconds limit = 20s) {
    ASSERT_TRUE(waitState(token, "error", limit)) << kovi->out();
    auto status = updateStatus(token);
    EXPECT_EQ(field(status, "error"), reason);
    EXPECT_EQ(field(status, "version"), "1.11");
    EXPECT_EQ(count(kovi->out(), "[update] failed: " + reason + "\n"), 1u) << kovi->out();
    EXPECT_EQ(healthVersion(), "1.10");
    EXPECT_EQ(readAll(dir.program()), original);
    left.insert("kovi");
    EXPECT_EQ(dir.names(), left);
  }
};

}  // namespace kovi::test
