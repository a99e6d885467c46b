// The installation: download, verification, hand-over, swap, supervisor.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "core/log.hpp"
#include "core/state.hpp"
#include "update/http_client.hpp"
#include "update/program.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {

// Counts the bytes of one installation into `done`.
struct progressWriter {
  int64_t n = 0;  // private to its installation
  size_t Write(std::string_view bytes) {
    n += static_cast<int64_t>(bytes.size());
    std::lock_guard lock(updateMu);
    updateStatus.done = n;
    return bytes.size();
  }
};

namespace {

constexpr std::chrono::seconds downloadTimeout{300};
constexpr int64_t downloadLimit = 200 << 20;
constexpr char digestReason[] = "sha256 tidak cocok \u2014 unduhan dibatalkan demi keamanan";

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void fail(const std::string& version, const std::string& reason) {
  printOut("[update] failed: " + reason + "\n");
  setUpd("error", version, reason);
}

// The token for the next process. Written to a private temporary file and
// renamed into place, so the file is 0600 even when an older one of that name
// (with other permissions) exists, and never seen half-written.
void writeHandover(const std::string& dir) {
  std::string target = dir + "/kovi-update.json";
  std::string temp = target + ".XXXXXX";
  Fd f;
  f.fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (f.fd < 0) return;
  bool ok = ::fchmod(f.fd, 0600) == 0 &&
            writeAll(f.fd, handoverJSON(pairingToken, static_cast<int64_t>(std::time(nullptr))));
  f.close();
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

void applyUpdate() {
  auto program = programPath();
  std::shared_ptr<const updateManifest> manifest;
  updateFile entry;
  {
    // The busy test and the move to "downloading" are one locked step, so two
    // taps at once start one download.
    std::lock_guard lock(updateMu);
    if (!updateStatus.manifest || installing(updateStatus.state)) return;
    manifest = updateStatus.manifest;
    auto it = manifest->Files.find("linux");
    if (it == manifest->Files.end()) return;
    entry = it->second;
    if (program) {
      updateStatus.done = 0;
      updateStatus.total = entry.Size;
      updateStatus.state = "downloading";
      updateStatus.error.clear();
      if (!manifest->Version.empty()) updateStatus.version = manifest->Version;
    }
  }
  const std::string& version = manifest->Version;
  if (!program) return fail(version, "program location unknown");
  const std::string& self = *program;
  const std::string dir = self.substr(0, self.rfind('/'));
  const std::string newPath = self + ".new";
  const std::string oldPath = self + ".old";

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hasher(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!hasher || EVP_DigestInit_ex(hasher.get(), EVP_sha256(), nullptr) != 1)
    return fail(version, "download failed");
  Fd file;
  progressWriter progress;
  int64_t copied = 0;
  bool writeFailed = false;
  std::string refused;  // why the response was not taken
  HttpResult r = httpClient().get(
      entry.URL, downloadTimeout,
      [&](const HttpHead& head) {
        if (head.status != 200) {
          refused = "download failed";
          return false;
        }
        file.fd = ::open(newPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file.fd < 0) {
          refused = "cannot write the new file";
          return false;
        }
        if (head.contentLength > 0) {
          std::lock_guard lock(updateMu);
          if (updateStatus.total == 0) updateStatus.total = head.contentLength;
        }
        return true;
      },
      [&](std::string_view chunk) {
        // The file, the hasher and the counter see each chunk in one pass;
        // past 200 MiB the rest is dropped without an error.
        bool atLimit = copied + static_cast<int64_t>(chunk.size()) >= downloadLimit;
        if (atLimit) chunk = chunk.substr(0, static_cast<size_t>(downloadLimit - copied));
        if (!writeAll(file.fd, chunk)) {
          writeFailed = true;
          return false;
        }
        EVP_DigestUpdate(hasher.get(), chunk.data(), chunk.size());
        progress.Write(chunk);
        copied += static_cast<int64_t>(chunk.size());
        return !atLimit;
      });
  file.close();
  if (!refused.empty()) return fail(version, refused);
  if (!r.headSeen) return fail(version, "download failed");
  if (writeFailed || r.end == HttpResult::End::failed) {
    ::unlink(newPath.c_str());
    return fail(version, "download interrupted");
  }

  setUpd("verifying", version, "");
  if (entry.Size >= 1 && copied != entry.Size) {
    ::unlink(newPath.c_str());
    return fail(version, "file size mismatch");
  }
  unsigned char digest[32];
  unsigned int digestLen = 0;
  EVP_DigestFinal_ex(hasher.get(), digest, &digestLen);
  if (!digestMatches(hexDigest(digest), entry.SHA256)) {
    ::unlink(newPath.c_str());
    return fail(version, digestReason);
  }

  writeHandover(dir);  // a failure only costs the phone its pairing
  setUpd("swapping", version, "");
  ::unlink(oldPath.c_str());
  if (std::rename(self.c_str(), oldPath.c_str()) != 0) return fail(version, "cannot replace the old program");
  if (std::rename(newPath.c_str(), self.c_str()) != 0) {
    std::rename(oldPath.c_str(), self.c_str());
    return fail(version, "cannot install the new program");
  }
  ::chmod(self.c_str(), 0755);
  auto supervisor = Child::start(oldPath, {"--kovi-supervise", std::to_string(::getpid()), version});
  if (!supervisor) {
    ::unlink(self.c_str());
    std::rename(oldPath.c_str(), self.c_str());
    return fail(version, "supervisor failed to start");
  }
  supervisor->release();
  printOut("[update] Installing v" + version + " \u2014 KOVI will restart briefly\u2026\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Other threads are still serving: leave without running destructors
  // under them. Output is written unbuffered, so nothing is lost.
  ::_exit(0);
}

}  // namespace kovi
