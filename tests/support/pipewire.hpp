#pragma once
// PipeWire for tests: a private daemon with WirePlumber in a fresh runtime
// directory and a bus of their own, and a screen-like video source on it that sends a frame of
// one colour whenever the test paints.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "private_bus.hpp"

namespace kovi::test {

class PipeWireDaemon {
 public:
  PipeWireDaemon();
  ~PipeWireDaemon();
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }  // its runtime directory
  // A new connection to it, as the portal's OpenPipeWireRemote hands out;
  // -1 on failure.
  int connect() const;
  void stop();  // ends both processes (the connections break)
  std::string log() const;

 private:
  PrivateBus bus_;  // WirePlumber ends without a session bus
  ChildProcess pipewire_, wireplumber_;
  std::string dir_;
  bool ok_ = false;
};

// A video source node ("Video/Source", as a compositor's screen cast) of a
// fixed size and pixel format, driving itself: one frame per paint.
class VideoProducer {
 public:
  // `format` is a SPA video format id (SPA_VIDEO_FORMAT_BGRx, …).
  VideoProducer(const PipeWireDaemon& daemon, int width, int height, uint32_t format);
  ~VideoProducer();
  VideoProducer(const VideoProducer&) = delete;
  VideoProducer& operator=(const VideoProducer&) = delete;
  // The node id once the stream is up, 0 when it did not come up in 5 s.
  uint32_t node();
  // Sends a frame filled with `rgb` (0xRRGGBB), now or as soon as a
  // consumer is linked. Frames sent so far: framesSent().
  void paint(uint32_t rgb);
  int framesSent() const;
  // Sends the pointer alone, as a compositor does when only the pointer
  // moved: a buffer with no picture and the pointer in its metadata, at
  // (x, y) in the frame's pixels; `side` > 0 also sends its image, a square
  // of opaque `rgb` (premultiplied RGBA, hot spot 1,1), and 0 hides it.
  void point(int x, int y, std::optional<int> side = std::nullopt, uint32_t rgb = 0);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovi::test
