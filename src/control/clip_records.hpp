#pragma once
// The shared clipboard's records, only ever in a secure session: the text
// is the phone's or the laptop's own, so a listener on the Wi-Fi must read
// none of it. On the plain socket each one is refused.
//
// From the page, each one JSON object:
//   {"clip":"begin","size":N}     a text of N bytes follows (at most maxClipBytes)
//   {"clip":"part","data":BASE64} its next bytes; a page's record is at most
//                                 16 KiB, so a long text comes in several
//   {"clip":"set"}                it is whole: it becomes the laptop's clipboard
//   {"clip":"get"}                the laptop's clipboard text, please
// To the page:
//   {"clip":{"set":N}}            the clipboard holds the N bytes now
//   {"clip":{"text":TEXT}}        the answer to "get"
//   {"clip":{"error":E,"of":"set"|"get"}}  E: a ClipError's name, or "bad"
//                                 (parts out of step with their size),
//                                 "secure_only" (the plain socket)
// A fault in a text's parts is told once; the rest is dropped until the
// next "begin".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovi {

class ClipFeed {
 public:
  // The replies to one of the records above (a part has none, unless it is
  // the one that broke the text).
  std::vector<std::string> take(std::string_view record);

 private:
  std::string text_;
  std::size_t size_ = 0;
  enum class Text { none, filling, broken } state_ = Text::none;
};

// The plain socket's answer to any record that names "clip".
std::string clipRefused();

}  // namespace kovi
