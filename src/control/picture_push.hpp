#pragma once
// The viewer's pictures pushed over a session: the page says once which
// display it watches at what size, and the laptop looks at that display's
// change stamp a bounded number of times a second, sending a picture only
// when it changed. Asked 60 times a second, a still screen cost the phone
// 5.8 kB/s up and 2.1 kB/s down and kept its radio awake; pushed, it costs
// one small record a second, {"frame":"still"}.
//
// Flow control: at most one picture is on its way at a time. The next one
// waits until the page says it has drawn the last ("seen"), so a slow phone
// gets fewer pictures, each the newest, and never a queue of old ones.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "screen/frame.hpp"

namespace kovi {

// What the page watches: a display selector, the width and the quality.
struct PictureWatch {
  std::string mon;
  int64_t width = defaultFrameWidth;
  int64_t quality = defaultFrameQuality;
  // The tag of the picture the page holds already: not sent again.
  std::string have;
  std::optional<Crop> crop;  // nothing: the whole display
};

class PicturePush {
 public:
  // The display's frame now (frameFor, or a fake).
  using Look = std::function<Frame(const PictureWatch&)>;
  // Sends a new picture, or with nullptr a "still" record: the picture the
  // page has is still the screen. False: the session cannot take it, and
  // the push stops.
  using Send = std::function<bool(const Frame* picture)>;

  struct Timing {
    // A check at most this often: a bound on what a changing screen costs
    // the laptop, and the fastest rate a phone sees.
    std::chrono::milliseconds check{33};
    // A still screen is said to be still this often, so that the page can
    // tell a still screen from a lost link.
    std::chrono::milliseconds still{1000};
  };

  PicturePush(Look look, Send send) : PicturePush(std::move(look), std::move(send), Timing{}) {}
  PicturePush(Look look, Send send, Timing timing);
  // Waits for a look or a send under way.
  ~PicturePush();
  PicturePush(const PicturePush&) = delete;
  PicturePush& operator=(const PicturePush&) = delete;

  // Starts (or changes) the watch; the first picture goes out at once.
  // False when no thread could be had.
  bool watch(PictureWatch w);
  void unwatch();
  // The page has the picture last sent: the next may go.
  void seen();

 private:
  void loop();

  const Look look_;
  const Send send_;
  const Timing timing_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<PictureWatch> watching_;
  uint64_t generation_ = 0;  // raised by every watch and unwatch
  bool unseen_ = false;      // a picture sent and not yet seen
  bool kick_ = false;        // look now, not at the next tick
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kovi
