#pragma once
// A session's video: its records, all under "rtc", and its one stream.
//
// From the page: {"rtc":"start","mon":…,"w":…,"h":…} (a new stream of that
// display at about that size, in place of one running), {"rtc":"answer",
// "sdp":…}, {"rtc":"ice","mline":…,"cand":…}, {"rtc":"loss","f":…} (the
// receiver's share of packets lost) and {"rtc":"stop"}. To the page:
// {"rtc":"offer","sdp":…}, {"rtc":"ice",…}, {"rtc":"none","why":…} when
// this laptop has no video, and {"rtc":"end","why":…} when a stream
// stopped or could not start now (the page tries again later).
// Only the session carries them, so the DTLS fingerprints in the offer and
// the answer are those of the two ends the pairing proved.
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kovi {

namespace video {
class Stream;
}

class SessionVideo {
 public:
  // `send` sends one record to the page, from any thread; false when the
  // session takes no more.
  explicit SessionVideo(std::function<bool(std::string)> send);
  ~SessionVideo();
  SessionVideo(const SessionVideo&) = delete;
  SessionVideo& operator=(const SessionVideo&) = delete;

  // One record of the page's; false when the session cannot take the reply.
  bool take(const boost::json::object& record);
  void stop();

 private:
  std::function<bool(std::string)> send_;
  std::unique_ptr<video::Stream> stream_;
};

}  // namespace kovi
