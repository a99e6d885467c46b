// The stand-by picture, and the 7x13 text drawn into it.
#include "screen/standby.hpp"

#include "core/text.hpp"
#include "screen/jpeg.hpp"

namespace kovi {
namespace {

constexpr int standbyWidth = 960;
constexpr int standbyHeight = 540;
constexpr int standbyQuality = 70;
constexpr std::string_view standbyText = "KOVI \u2014 layar tidak bisa ditangkap di mesin ini";

constexpr uint8_t font7x13[][13] = {
#include "screen/font7x13.inc"
};
constexpr int glyphWidth = 7;
constexpr int glyphAscent = 11;
constexpr size_t replacementGlyph = 95;
static_assert(std::size(font7x13) == replacementGlyph + 1);

// One glyph per character: ASCII as itself, other UTF-8 sequences and stray
// bytes as the replacement glyph.
template <typename F>
void forEachGlyph(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      f(b >= 0x20 && b < 0x7f ? size_t{b} - 0x20 : replacementGlyph);
      ++i;
      continue;
    }
    f(replacementGlyph);
    i += decodeUtf8(text, i).length;
  }
}

std::string makeStandby() {
  std::vector<uint8_t> pixels(size_t{standbyWidth} * standbyHeight * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 28;  // B,G,R,A
    pixels[i + 1] = 20;
    pixels[i + 2] = 20;
    pixels[i + 3] = 255;
  }
  drawText(pixels.data(), standbyWidth * 4, standbyWidth, standbyHeight, 40, 250, standbyText, 221,
           221, 238);
  return encodeJPEG(pixels.data(), standbyWidth * 4, standbyWidth, standbyHeight, standbyQuality)
      .value_or(std::string{});
}

}  // namespace

void drawText(uint8_t* pixels, ptrdiff_t stride, int width, int height, int x, int y,
              std::string_view text, uint8_t r, uint8_t g, uint8_t b) {
  int penX = x;
  forEachGlyph(text, [&](size_t glyph) {
    for (int row = 0; row < 13; ++row) {
      int py = y - glyphAscent + row;
      if (py < 0 || py >= height) continue;
      for (int col = 0; col < glyphWidth; ++col) {
        int px = penX + col;
        if (px < 0 || px >= width || !(font7x13[glyph][row] & (0x40 >> col))) continue;
        uint8_t* p = pixels + py * stride + px * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
      }
    }
    penX += glyphWidth;
  });
}

const std::string& placeholderJPEG() {
  static const std::string bytes = makeStandby();
  return bytes;
}

}  // namespace kovi
