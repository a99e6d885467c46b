#pragma once
// The screen of a GNOME or KDE Wayland session: the desktop portal's
// ScreenCast streams, read through PipeWire.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "desktop/screen_source.hpp"

namespace kovi {

// One screen stream of a desktop-portal session: its PipeWire node, and its
// place in the desktop's logical space (an empty size: the stream's own
// size, once known).
struct ScreenStream {
  uint32_t node = 0;
  Rect place;
  bool operator==(const ScreenStream&) const = default;
};

// A source over the PipeWire streams of a portal session, on the PipeWire
// connection `fd` (the portal's OpenPipeWireRemote). Displays are the
// streams' places, in the portal's order; root coordinates are the
// desktop's logical space. Frames arrive only when the screen changes, so
// the latest frame of each stream is kept and a capture composes from those
// (black where no stream lies), waiting at most 2 s for a stream's first
// frame. A pointer the compositor sends beside the frames is drawn in where
// its hot spot lies. Fails, with one line a person can act on, when
// PipeWire cannot be reached or no stream starts within 3 s.
std::expected<std::unique_ptr<ScreenSource>, std::string> makePipeWireScreenSource(
    UniqueFd fd, std::vector<ScreenStream> streams);

}  // namespace kovi
