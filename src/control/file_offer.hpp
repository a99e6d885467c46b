#pragma once
// Files of the download folder that the phone may take, over the secure
// session: the newest few listed, one sent at a time per session, its pieces
// never further ahead of the page's acknowledgements than a window, so that
// the session's other messages never queue long behind a file.
//
// Records, page to laptop:
//   {"file":"list"}   {"file":"fetch","id":n,"name":"…"}   {"file":"have","id":n,"bytes":n}   {"file":"stop","id":n}
// Laptop to page:
//   {"file":"list","files":[{"name":"…","size":n,"mtime":s},…]}, the newest first
//   {"file":"offer","id":n,"name":"…","size":n}, then the pieces (secure::Kind::file),
//   then {"file":"sent","id":n,"sha256":"<hex>"}
//   {"file":"error","id":n,"error":"busy|missing|tooLarge|failed"}
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/file_receive.hpp"

namespace kovi {

// Files listed at most, and the largest the phone is sent: it holds the
// whole file in memory before it saves it.
inline constexpr std::size_t offerListed = 10;
inline constexpr std::uint64_t maxOfferBytes = std::uint64_t{1} << 30;
// Bytes sent and not yet acknowledged at most.
inline constexpr std::size_t offerWindow = 4 * filePieceBytes;

class FileOffer {
 public:
  // Where the offer's messages go, in order; false when the socket takes no more.
  struct Out {
    virtual ~Out() = default;
    virtual bool json(std::string_view record) = 0;
    virtual bool piece(std::uint32_t id, std::uint64_t offset, std::string_view data) = 0;
  };

  FileOffer(FileReceiver::Folder folder, Out& out);
  ~FileOffer();
  FileOffer(const FileOffer&) = delete;
  FileOffer& operator=(const FileOffer&) = delete;

  // Nothing when `json` is not one of the offer's records; else whether the
  // socket goes on.
  std::optional<bool> record(std::string_view json);

 private:
  struct Sending;
  bool list();
  bool fetch(std::uint32_t id, std::string_view name);
  bool pump();

  FileReceiver::Folder folder_;
  Out& out_;
  std::unique_ptr<Sending> now_;
};

}  // namespace kovi
