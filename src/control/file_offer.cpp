/*
 * Answers a page's JSON records by listing the download folder or by sending one file from it in
 * pieces. A fetch opens and checks the file, stores it in now_ and starts pump(), which sends
 * until the window is full and returns; a later "have" record raises the acknowledged count and
 * calls pump() again. The hash grows with the pieces and closes the transfer. Nothing here locks,
 * so calls on one object must not overlap.
 */
#include "control/file_offer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <cerrno>

#include "control/file_name.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"

namespace kovi {
namespace {

std::string quoted(std::string_view s) { return boost::json::serialize(boost::json::string(s)); }

std::string error(std::uint32_t id, std::string_view what) {
  return "{\"file\":\"error\",\"id\":" + std::to_string(id) + ",\"error\":\"" + std::string(what) + "\"}";
}

// Boost.JSON stores a parsed non-negative integer as int64 when it fits and as uint64 only above
// that, so both kinds are tested; 5.0 is a double and is refused.
std::optional<std::uint64_t> unsignedOf(const boost::json::value* v) {
  if (v && v->is_uint64()) return v->as_uint64();
  if (v && v->is_int64() && v->as_int64() >= 0) return static_cast<std::uint64_t>(v->as_int64());
  return std::nullopt;
}

UniqueFd openDir(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// acked <= sent <= size holds throughout, which keeps the unsigned differences in pump() from
// wrapping.
struct FileOffer::Sending {
  std::uint32_t id = 0;
  std::uint64_t size = 0, sent = 0, acked = 0;
  UniqueFd file;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

FileOffer::FileOffer(FileReceiver::Folder folder, Out& out) : folder_(std::move(folder)), out_(out) {}
FileOffer::~FileOffer() = default;

std::optional<bool> FileOffer::record(std::string_view json) {
  if (json.find("\"file\"") == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.as_object();
  const boost::json::value* kind = o.if_contains("file");
  if (!kind || !kind->is_string()) return std::nullopt;
  std::string_view what = kind->as_string();
  if (what == "list") return list();
  auto id = unsignedOf(o.if_contains("id"));
  if (what != "fetch" && what != "have" && what != "stop") return std::nullopt;
  if (!id || *id > UINT32_MAX) return out_.json(error(0, "bad"));
  const auto n = static_cast<std::uint32_t>(*id);
  if (what == "fetch") {
    const boost::json::value* name = o.if_contains("name");
    return fetch(n, name && name->is_string() ? std::string_view(name->as_string()) : std::string_view());
  }
  if (!now_ || now_->id != n) return true;  // of one that ended
  if (what == "stop") {
    now_.reset();
    return true;
  }
  auto bytes = unsignedOf(o.if_contains("bytes"));
  // A count beyond `sent` is ignored and a late one cannot move `acked` back: with 100 sent and 60
  // acknowledged, 120 and 40 change nothing, 80 gives 80.
  if (bytes && *bytes <= now_->sent) now_->acked = std::max(now_->acked, *bytes);
  return pump();
}

bool FileOffer::list() {
  struct Entry {
    std::string name;
    std::uint64_t size;
    std::int64_t mtime;
  };
  std::vector<Entry> found;
  UniqueFd dir = openDir(folder_());
  // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate and `dir`
  // stays open for fstatat.
  int scan = dir ? ::dup(dir.get()) : -1;
  if (DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      // Its own unfinished ones, hidden files and what a page could not
      // show (names that are not UTF-8) are not offered.
      if (name.starts_with('.') || name.ends_with(".part") || !validUtf8(name)) continue;
      struct stat st;
      if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      found.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec});
    }
    ::closedir(d);
  } else if (scan >= 0) {
    ::close(scan);
  }
  // Sorted before the cut to offerListed, or readdir's arbitrary order would choose the files;
  // equal seconds fall back to the name.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name < b.name;
  });
  if (found.size() > offerListed) found.resize(offerListed);
  std::string out = "{\"file\":\"list\",\"files\":[";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":" + quoted(found[i].name) + ",\"size\":" + std::to_string(found[i].size) +
           ",\"mtime\":" + std::to_string(found[i].mtime) + "}";
  }
  return out_.json(out + "]}");
}

bool FileOffer::fetch(std::uint32_t id, std::string_view name) {
  if (now_) return out_.json(error(id, "busy"));
  // Only a name of the folder itself: nothing of a path.
  if (name.empty() || safeFileName(name) != name) return out_.json(error(id, "missing"));
  UniqueFd dir = openDir(folder_());
  auto s = std::make_unique<Sending>();
  s->id = id;
  // O_NONBLOCK keeps a FIFO from hanging the open and O_NOFOLLOW refuses a symbolic link. The
  // checks below use the open descriptor, so they describe the very file that is read.
  if (dir) s->file.reset(::openat(dir.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!s->file || ::fstat(s->file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out_.json(error(id, "missing"));
  // The size promised in the offer is fixed here: bytes appended later are not sent.
  s->size = static_cast<std::uint64_t>(st.st_size);
  if (s->size > maxOfferBytes) return out_.json(error(id, "tooLarge"));
  if (!s->hash || EVP_DigestInit_ex(s->hash.get(), EVP_sha256(), nullptr) != 1) return out_.json(error(id, "failed"));
  now_ = std::move(s);
  if (!out_.json("{\"file\":\"offer\",\"id\":" + std::to_string(id) + ",\"name\":" + quoted(name) +
                 ",\"size\":" + std::to_string(now_->size) + "}"))
    return false;
  return pump();
}

bool FileOffer::pump() {
  std::string buf;
  // With acknowledgements at piece borders, four full pieces go out and the fifth waits until the
  // first is acknowledged.
  while (now_ && now_->sent < now_->size && now_->sent - now_->acked < offerWindow) {
    buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(filePieceBytes, now_->size - now_->sent)));
    ssize_t n = ::pread(now_->file.get(), buf.data(), buf.size(), static_cast<off_t>(now_->sent));
    if (n <= 0) {  // shrunk or unreadable meanwhile
      std::uint32_t id = now_->id;
      now_.reset();
      return out_.json(error(id, "failed"));
    }
    // A short read just makes a smaller piece; the next round reads on from `sent`.
    buf.resize(static_cast<std::size_t>(n));
    EVP_DigestUpdate(now_->hash.get(), buf.data(), buf.size());
    if (!out_.piece(now_->id, now_->sent, buf)) return false;
    now_->sent += buf.size();
  }
  // Returning here keeps now_ for the next "have". An empty file skips the loop and is finished at
  // once.
  if (!now_ || now_->sent < now_->size) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(now_->hash.get(), digest, &length);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += {digits[digest[i] >> 4], digits[digest[i] & 15]};
  std::uint32_t id = now_->id;
  // Cleared without waiting for the last acknowledgement: a new fetch may start, and record()
  // ignores the late "have".
  now_.reset();
  return out_.json("{\"file\":\"sent\",\"id\":" + std::to_string(id) + ",\"sha256\":\"" + hex + "\"}");
}

}  // namespace kovi
