#pragma once
// A display's pixels for a stream that follows it: a new capture only when
// its change stamp moved since the last look.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/screen_source.hpp"

namespace kovi {

// The lock every capture of the process holds (frame.cpp's).
std::mutex& captureMutex();

class DisplayGrabber {
 public:
  explicit DisplayGrabber(std::string selector) : selector_(std::move(selector)) {}
  // Nothing when the display has not changed since the last image; an
  // error when it cannot be captured (no display, a server that does not
  // answer).
  std::expected<std::optional<CapturedImage>, std::string> next();

 private:
  std::string selector_;
  std::optional<uint64_t> stamp_;
  Rect rect_{};
};

}  // namespace kovi
