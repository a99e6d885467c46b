#pragma once
// Files the phone sends over the secure session, one at a time per session:
// "start" names the file and its size, the pieces follow in order (each
// acknowledged, which is the page's flow control), "end" brings the
// SHA-256. The file is written as a ".part" beside where it goes, created
// new (O_EXCL|O_NOFOLLOW, relative to the folder's descriptor), and renamed
// to a free name only once size and digest agree; whatever ends it before
// (an error, a cancel, the session's end) removes the ".part".
//
// Records, page to laptop:
//   {"file":"start","id":n,"name":"…","size":n}   {"file":"end","id":n,"sha256":"<hex>"}
//   {"file":"cancel","id":n}                       pieces: secure::Kind::file
// Laptop to page:
//   {"file":"ready","id":n}   {"file":"got","id":n,"bytes":n}
//   {"file":"saved","id":n,"name":"…"}   {"file":"cancelled","id":n}
//   {"file":"error","id":n,"error":"busy|bad|tooLarge|noSpace|diskFull|order|size|digest|folder|failed"}
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

// A piece's data at most: sealed with its head it is the longest message a
// session takes (fileMessageBytes). Under 64 KiB: Chromium splits a longer
// message into fragments, which a session refuses.
inline constexpr std::size_t filePieceBytes = 60 * 1024;
inline constexpr std::size_t fileMessageBytes = filePieceBytes + 13 + 16;
// A file at most, and what a file may not take of the folder's free space.
inline constexpr std::uint64_t maxFileBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t keepFreeBytes = std::uint64_t{4} << 20;

// The user's download folder: what `xdg-user-dir DOWNLOAD` names, unless it
// fails or names the home folder itself (its answer when none is set), then
// ~/Downloads.
std::string downloadFolder();

class FileReceiver {
 public:
  using Folder = std::function<std::string()>;
  explicit FileReceiver(Folder folder = downloadFolder);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // The replies to `json` when it is a transfer's record; nothing when it
  // is not one ("file" is not its key, or names another's record).
  std::optional<std::vector<std::string>> record(std::string_view json);
  // The replies to a piece. One of no transfer under way, or of an earlier
  // one (sent before a cancel), is dropped without a word.
  std::vector<std::string> piece(std::uint32_t id, std::uint64_t offset, std::string_view data);

 private:
  struct Transfer;
  std::vector<std::string> start(std::uint32_t id, std::string_view name, std::uint64_t size);
  std::vector<std::string> end(std::uint32_t id, std::string_view sha256);
  std::vector<std::string> fail(std::string_view error);

  Folder folder_;
  std::unique_ptr<Transfer> now_;
};

}  // namespace kovi
