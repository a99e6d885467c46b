/*
 * The one-off frame and the watch both read their question here, so zero width or quality means
 * the default for either.
 */
#include "control/picture_ask.hpp"

namespace kovi {

std::optional<PictureWatch> pictureAsked(const recordQuestion& q) {
  std::optional<Crop> crop;
  if (!q.crop.empty()) {
    crop = parseCrop(q.crop);
    if (!crop) return std::nullopt;
  }
  return PictureWatch{q.mon, q.w == 0 ? defaultFrameWidth : q.w, q.q == 0 ? defaultFrameQuality : q.q, q.have,
                      crop};
}

}  // namespace kovi
