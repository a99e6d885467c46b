#pragma once
// What a session's picture question ({"get":"frame"} or {"get":"watch"})
// asks for: the display, the size and quality, and the part of the display.
#include <optional>

#include "control/action.hpp"
#include "control/picture_push.hpp"

namespace kovi {

// Nothing when its "crop" is there and not "x,y,w,h" (the question is
// answered {"frame":"none"}); a missing width or quality is the default.
std::optional<PictureWatch> pictureAsked(const recordQuestion& q);

}  // namespace kovi
