/*
 * Saves a file that arrives in pieces: start() reserves a ".part" file in the download folder,
 * piece() appends and hashes, and end() compares size and digest before it renames the result to a
 * free name. now_ holds the one transfer in progress, and while it is set another start is
 * refused. Each step returns the records to send back, and a failure drops now_ and the partial
 * file with it. Nothing here locks, so calls on one object must not overlap.
 */
#include "control/file_receive.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "control/file_name.hpp"
#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

// Names tried for one file before giving up: "photo.jpg" to "photo (999).jpg".
constexpr unsigned namesTried = 1000;

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

// `rest` is pasted in as it is: it starts with a comma, and text in it is already JSON-quoted.
std::string reply(std::string_view what, std::uint32_t id, std::string_view rest = "") {
  return "{\"file\":\"" + std::string(what) + "\",\"id\":" + std::to_string(id) + std::string(rest) + "}";
}

std::optional<std::uint64_t> unsignedOf(const boost::json::value* v, std::uint64_t max) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->as_uint64() <= max ? std::optional(v->as_uint64()) : std::nullopt;
  if (v->is_int64() && v->as_int64() >= 0 && static_cast<std::uint64_t>(v->as_int64()) <= max)
    return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

std::string_view stringOf(const boost::json::value* v) {
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The folder, made when it is missing (its parent must be there).
UniqueFd openFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir && errno == ENOENT && ::mkdir(path.c_str(), 0755) == 0)
    dir.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir;
}

// An error other than ENOENT counts as taken, so a doubtful name is passed over; a dangling
// symbolic link counts too, since it is not followed.
bool existsIn(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Renames without ever replacing a file; where the file system has no
// RENAME_NOREPLACE, a hard link does the same (it fails on an existing name).
bool renameNew(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these errors mean the flag is unsupported. Others return with errno intact, since end()
  // reads EEXIST as the cue to try the next number.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
  ::unlinkat(dir, from.c_str(), 0);
  return true;
}

const char* reason(std::string_view error) {
  if (error == "diskFull") return "disk full";
  if (error == "noSpace") return "not enough free space";
  if (error == "digest") return "digest mismatch";
  if (error == "size") return "size mismatch";
  if (error == "order") return "piece out of order";
  if (error == "cancelled") return "cancelled";
  return "write failed";
}

}  // namespace

std::string downloadFolder() {
  std::string home = homeFolder();
  auto named = processRunner().output("xdg-user-dir", {"DOWNLOAD"}, 2s);
  if (named) {
    std::string dir = *named;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '/')) dir.pop_back();
    // xdg-user-dir prints the home folder when no download folder is set, so that answer is not
    // taken. Trailing slashes are cut from both sides first: HOME "/home/u/" and output
    // "/home/u\n" match, and the fallback below applies.
    std::string bareHome = home;
    while (!bareHome.empty() && bareHome.back() == '/') bareHome.pop_back();
    if (!dir.empty() && dir[0] == '/' && dir != bareHome) return dir;
  }
  return home.empty() ? "" : home + "/Downloads";
}

struct FileReceiver::Transfer {
  std::uint32_t id = 0;
  std::uint64_t size = 0, received = 0;
  std::string folder, safe, part;
  unsigned number = 0;  // of the name the ".part" was made for
  UniqueFd dir, file;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash{EVP_MD_CTX_new(), EVP_MD_CTX_free};

  // An open `file` means the ".part" is still this object's to delete. The body runs before the
  // members go, so `dir` is still open for unlinkat.
  ~Transfer() {
    if (!file) return;
    file.reset();
    ::unlinkat(dir.get(), part.c_str(), 0);
  }
};

FileReceiver::FileReceiver(Folder folder) : folder_(std::move(folder)) {}
FileReceiver::~FileReceiver() = default;

std::optional<std::vector<std::string>> FileReceiver::record(std::string_view json) {
  if (json.find("\"file\"") == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.as_object();
  const boost::json::value* kind = o.if_contains("file");
  if (!kind || !kind->is_string()) return std::nullopt;
  std::string_view what = kind->as_string();
  if (what != "start" && what != "end" && what != "cancel") return std::nullopt;  // another's (file_offer)
  auto id = unsignedOf(o.if_contains("id"), UINT32_MAX);
  if (!id) return std::vector<std::string>{reply("error", 0, ",\"error\":\"bad\"")};
  if (what == "start") {
    auto size = unsignedOf(o.if_contains("size"), UINT64_MAX);
    const boost::json::value* name = o.if_contains("name");
    if (!size || !name || !name->is_string()) return std::vector<std::string>{reply("error", *id, ",\"error\":\"bad\"")};
    return start(static_cast<std::uint32_t>(*id), name->as_string(), *size);
  }
  if (what == "end") return end(static_cast<std::uint32_t>(*id), stringOf(o.if_contains("sha256")));
  // An empty list means handled with nothing to say, unlike nullopt; a cancel that crosses the end
  // of its transfer lands here.
  if (!now_ || now_->id != *id) return std::vector<std::string>{};  // a cancel
  printOut("[info] file not saved (" + std::string(reason("cancelled")) + "): " + escapeControls(now_->safe) + "\n");
  now_.reset();
  return std::vector<std::string>{reply("cancelled", static_cast<std::uint32_t>(*id))};
}

std::vector<std::string> FileReceiver::start(std::uint32_t id, std::string_view name, std::uint64_t size) {
  auto refuse = [&](std::string_view error) {
    return std::vector<std::string>{reply("error", id, ",\"error\":\"" + std::string(error) + "\"")};
  };
  if (now_) return refuse("busy");
  if (size > maxFileBytes) return refuse("tooLarge");
  // Built in a local object: a refusal below destroys it, and now_ stays empty for the next start.
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->size = size;
  t->safe = safeFileName(name);
  t->folder = folder_();
  t->dir = openFolder(t->folder);
  if (!t->dir) return refuse("folder");
  struct statvfs fs;
  // If fstatvfs fails the check is skipped, and a full disk shows up in piece() instead.
  if (::fstatvfs(t->dir.get(), &fs) == 0 &&
      static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < size + keepFreeBytes) {
    printOut("[info] file not saved (" + std::string(reason("noSpace")) + "): " + escapeControls(t->safe) + "\n");
    return refuse("noSpace");
  }
  if (!t->hash || EVP_DigestInit_ex(t->hash.get(), EVP_sha256(), nullptr) != 1) return refuse("failed");
  // O_EXCL reserves the name: with "photo.jpg" on disk and "photo (1).jpg.part" in use, n reaches
  // 2 and the part is "photo (2).jpg.part". An open error other than EEXIST ends the search, since
  // another number would not cure it.
  for (unsigned n = 0; n < namesTried && !t->file; ++n) {
    std::string target = numberedName(t->safe, n);
    if (existsIn(t->dir.get(), target)) continue;
    std::string part = target + ".part";
    t->file.reset(::openat(t->dir.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (t->file) {
      t->part = std::move(part);
      t->number = n;
    } else if (errno != EEXIST) {
      return refuse("failed");
    }
  }
  if (!t->file) return refuse("failed");
  now_ = std::move(t);
  return {reply("ready", id)};
}

// Needs a transfer in now_. The id is copied first because the reset frees it, and deletes the
// ".part" if the file is still open.
std::vector<std::string> FileReceiver::fail(std::string_view error) {
  std::uint32_t id = now_->id;
  printOut("[info] file not saved (" + std::string(reason(error)) + "): " + escapeControls(now_->safe) + "\n");
  now_.reset();
  return {reply("error", id, ",\"error\":\"" + std::string(error) + "\"")};
}

std::vector<std::string> FileReceiver::piece(std::uint32_t id, std::uint64_t offset, std::string_view data) {
  // Pieces still on their way after a failure or cancel find no transfer and are dropped without
  // an answer.
  if (!now_ || now_->id != id) return {};
  if (offset != now_->received) return fail("order");
  // Subtracting cannot wrap, as received <= size, where adding could overflow: at 8 of 10 bytes a
  // piece of 2 passes and one of 3 fails.
  if (data.size() > now_->size - now_->received) return fail("size");
  // errno is read before fail() prints, which could change it.
  if (!writeAll(now_->file.get(), data)) return fail(errno == ENOSPC || errno == EDQUOT ? "diskFull" : "failed");
  if (EVP_DigestUpdate(now_->hash.get(), data.data(), data.size()) != 1) return fail("failed");
  now_->received += data.size();
  return {reply("got", id, ",\"bytes\":" + std::to_string(now_->received))};
}

std::vector<std::string> FileReceiver::end(std::uint32_t id, std::string_view sha256) {
  if (!now_ || now_->id != id) return {};
  if (now_->received != now_->size) return fail("size");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising uses up the hash context, so from here each path ends the transfer.
  if (EVP_DigestFinal_ex(now_->hash.get(), digest, &length) != 1) return fail("failed");
  std::string want(sha256);
  for (char& c : want) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  // A missing sha256 arrives as an empty string, which matches no digest and fails here.
  if (want != hex(digest, length)) return fail("digest");
  // close() is where a file system that writes late (NFS) reports a full disk.
  int fd = now_->file.release();
  // release() took the descriptor from the Transfer, so its destructor no longer deletes the
  // ".part": the failure paths below do it themselves.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(now_->dir.get(), now_->part.c_str(), 0);
    errno = err;
    return fail(err == ENOSPC || err == EDQUOT ? "diskFull" : "failed");
  }
  // Starts at the number start() found free. If that name was taken meanwhile, "photo.jpg.part" is
  // saved as "photo (1).jpg", and the page is told the final name.
  for (unsigned n = now_->number; n < namesTried; ++n) {
    std::string target = numberedName(now_->safe, n);
    if (renameNew(now_->dir.get(), now_->part, target)) {
      printOut("[info] file received: " + escapeControls(now_->folder + "/" + target) + " (" +
               std::to_string(now_->size) + " bytes)\n");
      now_.reset();
      return {reply("saved", id, ",\"name\":" + boost::json::serialize(boost::json::string(target)))};
    }
    if (errno != EEXIST) break;
  }
  ::unlinkat(now_->dir.get(), now_->part.c_str(), 0);
  return fail("failed");
}

}  // namespace kovi
