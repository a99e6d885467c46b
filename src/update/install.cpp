// The installation: download, verification, hand-over, swap, supervisor.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "core/background.hpp"
#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "update/http_client.hpp"
#include "update/program.hpp"
#include "update/signature.hpp"
#include "update/status.hpp"
#include "update/supervisor.hpp"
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

constexpr int64_t downloadLimit = 200 << 20;
constexpr char digestReason[] = "sha256 tidak cocok \u2014 unduhan dibatalkan demi keamanan";

// A download that moves under the floor for the stall time has stopped
// for good. The whole-download limit leaves room for every byte at the
// floor, so a link slow but above it always gets the file in.
constexpr HttpLimits downloadLimits(int64_t size) {
  constexpr int64_t floor = 1024;  // bytes a second
  constexpr std::chrono::seconds base{300}, stall{20};
  return {.total = base + std::chrono::seconds(std::max<int64_t>(size, 0) / floor),
          .stallAfter = stall,
          .floorBytesPerSecond = floor};
}

bool noRoom(int err) { return err == ENOSPC || err == EDQUOT; }

// The reason the page recognises (and says in its own language), with the
// room the whole file needs in MB as the page counts them, rounded up.
std::string diskFullReason(int64_t needed) {
  auto tenths = static_cast<int64_t>(std::ceil(static_cast<double>(std::max<int64_t>(needed, 1)) * 10 / (1 << 20)));
  return "disk full: " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB needed";
}

void syncDirectory(const std::string& dir) {
  UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

void fail(const std::string& version, const std::string& reason) {
  printOut("[update] failed: " + reason + "\n");
  setUpd(UpdateState::error, version, reason);
}

// `<program>.old` as a second name of the running program's file, so that
// the program's own path never goes missing during the swap. Without hard
// links (FAT) a copy does.
bool keepPrevious(const std::string& self, const std::string& oldPath) {
  ::unlink(oldPath.c_str());
  if (::link(self.c_str(), oldPath.c_str()) == 0) return true;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return false;
  UniqueFd in, out;
  in.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  out.reset(::open(oldPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!in || !out) return false;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !writeAll(out.get(), std::string_view(buf, static_cast<size_t>(n))))) {
      ::unlink(oldPath.c_str());
      return false;
    }
    if (n == 0) return ::fchmod(out.get(), 0755) == 0;
  }
}

}  // namespace

void applyUpdate() {
  if (!selfUpdate) return;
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
      updateStatus.state = UpdateState::downloading;
      updateStatus.error.clear();
      if (!manifest->Version.empty()) updateStatus.version = manifest->Version;
    }
  }
  const std::string& version = manifest->Version;
  if (!program) return fail(version, "program location unknown");
  const std::string& self = *program;
  const std::string newPath = self + ".new";
  const std::string oldPath = self + ".old";
  const std::string dir = self.substr(0, self.rfind('/') + 1);

  // Checked before any byte is fetched: an unsigned or forged entry costs no
  // download and leaves nothing on disk, and the digest, checked after the
  // download, then ties the file to what was signed.
  if (!updateKeyText.empty()) {
    SigCheck sig =
        checkSignature(version, entry, updateKeyText, static_cast<int64_t>(std::time(nullptr)), manifest->Notes);
    if (sig != SigCheck::ok) return fail(version, sigReason(sig));
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hasher(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!hasher || EVP_DigestInit_ex(hasher.get(), EVP_sha256(), nullptr) != 1)
    return fail(version, "download failed");
  UniqueFd file;
  progressWriter progress;
  int64_t copied = 0;
  int64_t expected = entry.Size > 0 ? entry.Size : 0;  // 0: not known
  bool writeFailed = false;
  int64_t neededRoom = -1;  // set when the disk had no room for the file
  std::string refused;      // why the response was not taken
  HttpResult r = httpClient().get(
      entry.URL, downloadLimits(entry.Size),
      [&](const HttpHead& head) {
        if (head.status != 200) {
          refused = "download failed";
          return false;
        }
        // A fresh file of our own: whatever was at that name, a planted link
        // included, is removed rather than written through.
        ::unlink(newPath.c_str());
        file.reset(::open(newPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file) {
          refused = "cannot write the new file";
          return false;
        }
        // Held until the swap: the start of another copy of the program
        // leaves a `.new` that is being written alone.
        ::flock(file.get(), LOCK_EX | LOCK_NB);
        if (expected == 0 && head.contentLength > 0) expected = head.contentLength;
        struct statvfs fsInfo {};
        if (expected > 0 && ::fstatvfs(file.get(), &fsInfo) == 0 &&
            static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize < static_cast<uint64_t>(expected)) {
          neededRoom = expected;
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
        if (!writeAll(file.get(), chunk)) {
          if (noRoom(errno)) neededRoom = std::max(expected, copied + static_cast<int64_t>(chunk.size()));
          writeFailed = true;
          return false;
        }
        if (EVP_DigestUpdate(hasher.get(), chunk.data(), chunk.size()) != 1) {
          writeFailed = true;
          return false;
        }
        progress.Write(chunk);
        copied += static_cast<int64_t>(chunk.size());
        return !atLimit;
      });
  // Executable before it takes the program's name, so that name never
  // stands for a file that cannot run.
  bool modeSet = file && ::fchmod(file.get(), 0755) == 0;
  if (!refused.empty()) return fail(version, refused);
  if (neededRoom >= 0) {
    ::unlink(newPath.c_str());
    return fail(version, diskFullReason(neededRoom));
  }
  if (r.stalled) {
    ::unlink(newPath.c_str());
    return fail(version, "download stalled");
  }
  if (!r.headSeen) return fail(version, "download failed");
  if (writeFailed || r.end == HttpResult::End::failed) {
    ::unlink(newPath.c_str());
    return fail(version, "download interrupted");
  }
  // On the disk before it can take the program's name, so that a power
  // loss never leaves that name on an empty file.
  if (::fsync(file.get()) != 0) {
    std::string reason = noRoom(errno) ? diskFullReason(std::max(expected, copied)) : "download interrupted";
    ::unlink(newPath.c_str());
    return fail(version, reason);
  }

  setUpd(UpdateState::verifying, version, "");
  // A signed entry's size is part of what was signed, so it always counts.
  if ((entry.Size >= 1 || !updateKeyText.empty()) && copied != entry.Size) {
    ::unlink(newPath.c_str());
    return fail(version, "file size mismatch");
  }
  unsigned char digest[32];
  unsigned int digestLen = 0;
  if (EVP_DigestFinal_ex(hasher.get(), digest, &digestLen) != 1 || digestLen != sizeof digest ||
      !digestMatches(hexDigest(digest), entry.SHA256)) {
    ::unlink(newPath.c_str());
    return fail(version, digestReason);
  }

  setUpd(UpdateState::swapping, version, "");
  if (!modeSet) {
    ::unlink(newPath.c_str());
    return fail(version, "cannot install the new program");
  }
  syncDirectory(dir);
  beginReplacingProgram();
  if (!keepPrevious(self, oldPath)) return fail(version, "cannot replace the old program");
  if (std::rename(newPath.c_str(), self.c_str()) != 0) {
    ::unlink(oldPath.c_str());
    return fail(version, "cannot install the new program");
  }
  file.reset();  // a program that someone holds open for writing cannot be started
  auto supervisor = startSupervisor(oldPath, version);
  if (!supervisor) {
    std::rename(oldPath.c_str(), self.c_str());
    return fail(version, "supervisor failed to start");
  }
  supervisor->release();
  printOut("[update] Installing v" + escapeControls(version) + " \u2014 KOVI will restart briefly\u2026\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Other threads are still serving: leave without running destructors
  // under them. Output is written unbuffered, so nothing is lost.
  ::_exit(0);
}

bool startInstall() { return inBackground(applyUpdate); }

void removeLeftoverDownload() {
  if (!selfUpdate) return;
  auto program = programPath();
  if (!program) return;
  const std::string path = *program + ".new";
  // Only what an installation makes: a regular file of this user, reached
  // without following a link, that no running installation holds.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat held {}, named {};
  if (!f || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) return;
  if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) return;
  // Still the file looked at, not one put in its place meanwhile.
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
  ::unlink(path.c_str());
}

}  // namespace kovi
