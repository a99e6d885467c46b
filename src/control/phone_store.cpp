/*
 * Keeps the phones in one file that is read whole and replaced whole. load opens it, judges the
 * open descriptor by kind, owner and mode, then passes the bytes to parsePhonesFile; a file that
 * fails goes through setAside, which moves it away, logs why and leaves the caller with an empty
 * list. save builds the new text in a temporary file and renames it into place. There is no lock
 * or cache here: callers that load, change and save must keep others out meanwhile, as PhoneBook
 * does.
 */
#include "control/phone_store.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.hpp"
#include "core/log.hpp"

namespace kovi {
namespace {

constexpr std::string_view fileName = "devices.json";
constexpr std::string_view asideName = "devices.json.set-aside";

// Meant for absolute paths such as phonesFilePath gives: "/a/b.json" gives "/a", and "/b.json"
// gives "/".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each missing folder of `dir`, private as XDG asks of the state home.
bool makeFolders(const std::string& dir) {
  // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 passes over
  // the root's slash.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    // A folder already there keeps its mode. A plain file of that name passes here too, and is
    // refused by O_DIRECTORY in openFolder.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

UniqueFd openFolder(const std::string& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<std::string> phonesFilePath(const char* xdgStateHome, const char* home) {
  // XDG: a relative value is invalid and is ignored.
  if (xdgStateHome && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/kovi/" + std::string(fileName);
  if (home && home[0] == '/') return std::string(home) + "/.local/state/kovi/" + std::string(fileName);
  return std::nullopt;
}

PhonesFile::PhonesFile(std::string path, std::uint32_t uid) : path_(std::move(path)), uid_(uid) {}

// The rename replaces a file set aside earlier, so the latest one is what remains.
void PhonesFile::setAside(const std::string& why) {
  std::string aside = folderOf(path_) + "/" + std::string(baseOf(path_) == fileName ? asideName : baseOf(path_) + ".set-aside");
  if (::rename(path_.c_str(), aside.c_str()) == 0)
    logLine("[warn] remembered phones: " + path_ + " is " + why + "; set aside as " + aside +
            ", and no phone is remembered from it");
  else
    logLine("[warn] remembered phones: " + path_ + " is " + why + " and could not be set aside (" +
            std::strerror(errno) + "); no phone is remembered from it");
}

std::vector<RememberedPhone> PhonesFile::load() {
  // Non-blocking, so that a pipe put in its place cannot hold the caller.
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    // No file, or a parent that is no folder: nothing is there to set aside, so no warning either.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    // ELOOP is how open reports a link under O_NOFOLLOW.
    setAside(errno == ELOOP ? "a link" : std::string("unreadable (") + std::strerror(errno) + ")");
    return {};
  }
  struct stat st{};
  // Asked of the descriptor rather than the path, so the file judged is the one read below, even
  // if the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setAside("not a regular file");
    return {};
  }
  if (st.st_uid != uid_) {
    setAside("another user's file");
    return {};
  }
  // Any group or other bit counts: 0640 & 077 leaves 040 and is refused, while 0600 leaves 0.
  if ((st.st_mode & 077) != 0) {
    setAside("open to other users (its mode is not 0600)");
    return {};
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setAside(std::string("unreadable (") + std::strerror(errno) + ")");
      return {};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // One buffer past the limit is enough for parsePhonesFile to answer tooLong; the rest need not
    // be read.
    if (bytes.size() > maxPhonesFileBytes) break;
  }
  auto read = parsePhonesFile(bytes, uid_);
  if (!read) {
    setAside("damaged: " + std::string(faultText(*read.fault)));
    return {};
  }
  return std::move(read.phones);
}

bool PhonesFile::save(const std::vector<RememberedPhone>& phones) {
  const std::string dir = folderOf(path_), base = baseOf(path_);
  if (!makeFolders(dir)) return false;
  UniqueFd folder = openFolder(dir);
  if (!folder) return false;
  unsigned char r[8];
  if (RAND_bytes(r, sizeof r) != 1) return false;
  std::string temp = "." + base + ".";
  for (unsigned char b : r) temp += "0123456789abcdef"[b & 15];
  // O_EXCL makes a name already in use a failure instead of an overwrite. The text is flushed
  // before the rename, so that the final name does not come to stand for a half-written file after
  // a crash.
  UniqueFd out(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  // The umask can only take bits away; 0600 is set whole anyway.
  bool ok = ::fchmod(out.get(), 0600) == 0 && writeAll(out.get(), phonesFileText(phones, uid_)) &&
            ::fsync(out.get()) == 0;
  out.reset();
  // rename replaces a link at the path itself, never what it points to.
  ok = ok && ::renameat(folder.get(), temp.c_str(), folder.get(), base.c_str()) == 0;
  if (!ok) {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return false;
  }
  ::fsync(folder.get());
  return true;
}

// A file already missing counts as removed, so forgetting an empty book succeeds.
bool PhonesFile::remove() {
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
  return false;
}

}  // namespace kovi
