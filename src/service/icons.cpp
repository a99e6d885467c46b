/*
 * Computes the logo's colour at single points of an 80-unit square, averages those points into
 * pixels and encodes the result as PNG. A size is drawn on its first request and then kept, and
 * the favicon wraps the 32-pixel PNG in an ICO header. The painting code repeats the SVG's shapes
 * and colours as numbers, so a change to the logo has to be made in both.
 */
#include "service/icons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "service/png.hpp"

namespace kovi {

const char* const webManifest = R"({
  "name": "KOVI",
  "short_name": "KOVI",
  "description": "Your laptop, from your bed",
  "start_url": "/",
  "scope": "/",
  "display": "fullscreen",
  "display_override": ["fullscreen", "standalone"],
  "orientation": "any",
  "background_color": "#0A0F1E",
  "theme_color": "#0A0F1E",
  "icons": [
    {"src": "/icon.svg", "sizes": "any", "type": "image/svg+xml"},
    {"src": "/icon-192.png", "sizes": "192x192", "type": "image/png"},
    {"src": "/icon-512.png", "sizes": "512x512", "type": "image/png"},
    {"src": "/icon-512.png", "sizes": "512x512", "type": "image/png", "purpose": "maskable"}
  ]
}
)";

// The page's logo (48 units) inside the middle 60% of a square of the
// page's background, so that a maskable crop keeps all of it.
const char* const iconSVG = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80" width="512" height="512">
<defs>
<linearGradient id="b" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3A3C46"/><stop offset=".5" stop-color="#111218"/><stop offset="1" stop-color="#030304"/></linearGradient>
<linearGradient id="g" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#22D3EE"/><stop offset=".6" stop-color="#3B82F6"/><stop offset="1" stop-color="#6366F1"/></linearGradient>
</defs>
<rect width="80" height="80" fill="#0A0F1E"/>
<g transform="translate(16 14)">
<rect x="4" y="30" width="40" height="10" rx="5" fill="#fff" opacity=".9"/>
<g transform="rotate(-8 24 22)">
<rect x="5" y="16" width="38" height="16" rx="8" fill="url(#g)" opacity=".85"/>
<rect x="5" y="14" width="38" height="16" rx="8" fill="url(#b)"/>
<ellipse cx="17" cy="22" rx="1.6" ry="2.3" fill="#fff"/>
<ellipse cx="25" cy="22" rx="1.6" ry="2.3" fill="#fff"/>
<circle cx="35" cy="22" r="2.2" fill="#38BDF8"/>
</g>
</g>
</svg>
)svg";

namespace {

// Channels run from 0 to 255 as doubles, so blending and averaging lose nothing until drawIcon
// rounds to bytes.
struct Rgb {
  double r, g, b;
};

// Also serves as opacity, with `a` below and `b` on top: white at 0.9 over a channel of 10 gives
// 10 + 245 * 0.9 = 230.5.
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Three stops at 0, `mid` and 1.
Rgb ramp(Rgb a, Rgb b, Rgb c, double mid, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // `mid` must lie strictly between 0 and 1, as both parts divide by their length. With `mid` 0.6,
  // t = 0.8 is halfway from `b` to `c`.
  return t < mid ? mix(a, b, t / mid) : mix(b, c, (t - mid) / (1 - mid));
}

// Moves the point to the nearest spot of the rectangle inset by `r` and compares the distance with
// `r`, which rounds the corners only. `r` may be at most half of `w` and of `h`, or the clamp
// bounds would cross.
bool inRoundRect(double x, double y, double left, double top, double w, double h, double r) {
  if (x < left || y < top || x > left + w || y > top + h) return false;
  double cx = std::clamp(x, left + r, left + w - r);
  double cy = std::clamp(y, top + r, top + h - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

// The colour of one point of the 80-unit icon, painted as the SVG above.
Rgb iconAt(double ux, double uy) {
  const Rgb bg{10, 15, 30};
  Rgb c = bg;
  const double x = ux - 16, y = uy - 14;  // logo units
  // Shapes are painted in the SVG's order, each over the result so far; swapping two steps changes
  // what covers what.
  if (inRoundRect(x, y, 4, 30, 40, 10, 5)) c = mix(c, {255, 255, 255}, 0.9);
  // The body is turned by -8 degrees about (24, 22): undo that for the point.
  const double a = 8.0 * M_PI / 180.0;
  // Turning the point instead of the shapes lets the tests below use upright boxes. The pivot (24,
  // 22) maps to itself.
  const double rx = 24 + (x - 24) * std::cos(a) - (y - 22) * std::sin(a);
  const double ry = 22 + (x - 24) * std::sin(a) + (y - 22) * std::cos(a);
  if (inRoundRect(rx, ry, 5, 16, 38, 16, 8))
    c = mix(c, ramp({0x22, 0xD3, 0xEE}, {0x3B, 0x82, 0xF6}, {0x63, 0x66, 0xF1}, 0.6, (rx - 5) / 38), 0.85);
  // Opaque, so it replaces the colour instead of mixing; the shape before it shows only along the
  // lower edge.
  if (inRoundRect(rx, ry, 5, 14, 38, 16, 8))
    c = ramp({0x3A, 0x3C, 0x46}, {0x11, 0x12, 0x18}, {0x03, 0x03, 0x04}, 0.5, (ry - 14) / 16);
  if (inEllipse(rx, ry, 17, 22, 1.6, 2.3) || inEllipse(rx, ry, 25, 22, 1.6, 2.3)) c = {255, 255, 255};
  if (inEllipse(rx, ry, 35, 22, 2.2, 2.2)) c = {0x38, 0xBD, 0xF8};
  return c;
}

std::string drawIcon(int size) {
  // 4x4 samples a pixel: the logo's small eyes stay round at 32 pixels.
  constexpr int ss = 4;
  std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
  const double unit = 80.0 / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          // Samples sit at the centres of the 16 cells, at 0.125, 0.375, 0.625 and 0.875 of a
          // pixel.
          Rgb c = iconAt((px + (sx + 0.5) / ss) * unit, (py + (sy + 0.5) / ss) * unit);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      uint8_t* out = &rgb[(static_cast<size_t>(py) * size + px) * 3];
      out[0] = static_cast<uint8_t>(std::lround(sum.r / (ss * ss)));
      out[1] = static_cast<uint8_t>(std::lround(sum.g / (ss * ss)));
      out[2] = static_cast<uint8_t>(std::lround(sum.b / (ss * ss)));
    }
  }
  auto side = static_cast<uint32_t>(size);
  // A failed encoding becomes an empty string, which the callers test for.
  return encodePNG(side, side, PngPixels::rgb, rgb).value_or(std::string{});
}

// Lowest byte first, as ICO wants: 22 in four bytes is 16 00 00 00 in hex.
void putLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The lock is held while drawing, so simultaneous first requests draw a size once. The returned
// reference outlives the lock because map entries stay in place on insertion and none is erased or
// changed; the map itself is never destroyed.
const std::string& iconPNG(int size) {
  static std::mutex mu;
  static std::map<int, std::string>& drawn = *new std::map<int, std::string>;
  std::lock_guard lock(mu);
  auto it = drawn.find(size);
  if (it == drawn.end()) it = drawn.emplace(size, drawIcon(size)).first;
  return it->second;
}

const std::string& faviconICO() {
  static const std::string& ico = *new std::string([] {
    const std::string& png = iconPNG(32);
    std::string out;
    if (png.empty()) return out;
    putLE(out, 0, 2);  // reserved
    putLE(out, 1, 2);  // an icon
    putLE(out, 1, 2);  // one image
    out.push_back(32);
    out.push_back(32);
    out.push_back(0);  // no palette
    out.push_back(0);
    putLE(out, 1, 2);   // planes
    putLE(out, 32, 2);  // bits per pixel
    putLE(out, static_cast<uint32_t>(png.size()), 4);
    // The offset counts from the start of the file: 6 header bytes and a 16-byte entry put the PNG
    // at 22.
    putLE(out, 6 + 16, 4);  // the image follows the one directory entry
    return out + png;
  }());
  return ico;
}

}  // namespace kovi
