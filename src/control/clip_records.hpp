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
//                                 "busy" (the last set or get still runs),
//                                 "secure_only" (the plain socket)
// A fault in a text's parts is told once; the rest is dropped until the
// next "begin".
//
// The clipboard's own calls run on a thread of the feed's, one at a time:
// a selection's owner that does not answer holds a tool up to its limit,
// and meanwhile the socket's reader goes on answering the page's pings.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kovi {

class ClipFeed {
 public:
  // Sends one reply; called from the feed's thread.
  using Later = std::function<void(std::string)>;

  ClipFeed() = default;
  ~ClipFeed() { settle(); }
  ClipFeed(const ClipFeed&) = delete;
  ClipFeed& operator=(const ClipFeed&) = delete;

  // The replies to one of the records above at once (a part has none,
  // unless it is the one that broke the text); a set's or a get's answer
  // goes to `later` once the clipboard has given it.
  std::vector<std::string> take(std::string_view record, const Later& later);
  // Waits for the clipboard call under way, if any.
  void settle();

 private:
  // Starts `call` on the feed's thread; an answer at once when one runs.
  std::vector<std::string> start(std::function<std::string()> call, std::string_view of, const Later& later);

  std::thread worker_;
  std::atomic<bool> busy_{false};
  std::string text_;
  std::size_t size_ = 0;
  enum class Text { none, filling, broken } state_ = Text::none;
};

// The plain socket's answer to any record that names "clip".
std::string clipRefused();

}  // namespace kovi
