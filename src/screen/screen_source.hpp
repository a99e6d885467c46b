#pragma once
// The screen as the screen view needs it: how many displays, where each
// lies, and a capture of any rectangle.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "core/lru.hpp"

namespace kovi {

// Max edges exclusive.
struct Rect {
  int64_t minX = 0;
  int64_t minY = 0;
  int64_t maxX = 0;
  int64_t maxY = 0;
  bool operator==(const Rect&) const = default;
};

// Pixels as B,G,R,X bytes (libyuv's ARGB, TurboJPEG's BGRX); the fourth byte
// is undefined. `owner` keeps the memory alive.
struct CapturedImage {
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;
  const uint8_t* pixels = nullptr;
  std::shared_ptr<const void> owner;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // 0 when the display server cannot be reached or has no screen query.
  virtual int displayCount() = 0;
  // Display `index` in desktop coordinates (origin at the first display's
  // top-left corner); an empty rectangle at (0,0) when the query fails.
  virtual Rect displayBounds(int index) = 0;
  // Root-window position of the first display's top-left corner; (0,0)
  // when there is none.
  virtual std::pair<int64_t, int64_t> desktopOrigin() = 0;
  // Captures `rootRect` (root-window coordinates) at its own size; parts
  // outside the root window are black. Callers serialise captures
  // (captureMu); the queries above may run at the same time. Every call
  // returns within a bounded time, failing when the server does not answer.
  virtual std::expected<CapturedImage, std::string> capture(const Rect& rootRect) = 0;
  // A number that changes whenever anything inside `rootRect` may have
  // changed since it was last asked for the same rectangle (drawing, or the
  // pointer drawn into captures moving over it); nothing when the source
  // cannot tell, in which case every frame must be captured. Read it before
  // capturing: a change during the capture then shows as a new number. No
  // two sources of one process give the same number.
  virtual std::optional<uint64_t> changeStamp(const Rect& rootRect) {
    (void)rootRect;
    return std::nullopt;
  }
};

// A change stamp no source of this process has given before.
uint64_t freshChangeStamp();

// The change stamps of the rectangles a source was asked about: a display
// or two per phone. A rectangle keeps its stamp until something inside it
// changes; one asked about for the first time, or again after it gave way
// to others, gets a fresh stamp, so nothing stale is ever served for it.
// Not locked: the source guards it.
class ChangeStamps {
 public:
  // The stamp of `rect`; a fresh one also whenever `basis` (what the source
  // made the rectangle's picture of) differs from the last ask's.
  uint64_t stampOf(const Rect& rect, std::span<const uint64_t> basis = {});
  // Fresh stamps for the rectangles that `touched` names.
  template <typename Pred>
  void bumpWhere(Pred&& touched) {
    watched_.forEach([&](const Rect& r, Watched& w) {
      if (touched(r)) w.stamp = freshChangeStamp();
    });
  }

 private:
  struct Watched {
    std::vector<uint64_t> basis;
    uint64_t stamp = 0;
  };
  LruList<Rect, Watched, 8> watched_;
};

// For sources that know their displays as root rectangles, first display
// first: display `index` in desktop coordinates (empty when there is none),
// and the first display's top-left corner ((0,0) when there is none).
Rect desktopBounds(const std::vector<Rect>& displays, int index);
std::pair<int64_t, int64_t> desktopOriginOf(const std::vector<Rect>& displays);

// The source every screen function uses; the X server named by DISPLAY
// unless a test swapped it.
ScreenSource& screenSource();
// Replaces the source (tests); nullptr restores the real one.
void setScreenSource(ScreenSource* source);

// Which multi-screen query an X11 source uses.
enum class ScreenQuery { automatic, randr, xinerama };
// A source for the X server `display` (":N"; empty = DISPLAY).
std::unique_ptr<ScreenSource> makeX11ScreenSource(std::string display = {},
                                                  ScreenQuery query = ScreenQuery::automatic);

// A source for the Wayland compositor `display` (a socket name or path;
// empty = WAYLAND_DISPLAY). Displays are the compositor's outputs at their
// logical positions and sizes (xdg-output), in the order the compositor
// announced them; root coordinates are the compositor's global logical
// space. Captures go through ext-image-copy-capture when the compositor
// offers it, else wlr-screencopy, into shared memory. Fails, with
// one line a person can act on, when the compositor cannot be reached
// within 2 s or offers no capture protocol; the connection it opened is kept.
std::expected<std::unique_ptr<ScreenSource>, std::string> makeWaylandScreenSource(std::string display = {});

// One screen stream of a desktop-portal session: its PipeWire node, and its
// place in the desktop's logical space (an empty size: the stream's own
// size, once known).
struct ScreenStream {
  uint32_t node = 0;
  Rect place;
  bool operator==(const ScreenStream&) const = default;
};

// A source over the PipeWire streams of a portal session, on the PipeWire
// connection `fd` (the portal's OpenPipeWireRemote). Displays are the streams' places, in the portal's order;
// root coordinates are the desktop's logical space. Frames arrive only when
// the screen changes, so the latest frame of each stream is kept and a
// capture composes from those (black where no stream lies), waiting at most
// 2 s for a stream's first frame. A pointer the compositor sends beside the
// frames is drawn in where its hot spot lies. Fails, with one line a person can act
// on, when PipeWire cannot be reached or no stream starts within 3 s.
std::expected<std::unique_ptr<ScreenSource>, std::string> makePipeWireScreenSource(
    UniqueFd fd, std::vector<ScreenStream> streams);

}  // namespace kovi
