#pragma once
// Reading QR codes back with the real zbarimg: from PNG bytes, and from the
// block-character text of the terminal code.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/kovi_process.hpp"

namespace kovi::test {

// What zbarimg reads from an image file's bytes ("" when nothing).
inline std::string zbarDecode(const std::string& imageBytes, const std::string& suffix) {
  char tmpl[] = "/tmp/kovi-qr-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string path = dir + "/code" + suffix;
  std::ofstream(path, std::ios::binary) << imageBytes;
  auto r = runProgram({"/usr/bin/zbarimg", "-q", "--raw", path});
  std::filesystem::remove_all(dir);
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Width and height from a PNG's header chunk.
inline std::optional<std::pair<uint32_t, uint32_t>> pngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return std::make_pair(be32(16), be32(20));
}

// The code points of one UTF-8 line.
inline std::vector<char32_t> codePoints(const std::string& line) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < line.size();) {
    unsigned char b = static_cast<unsigned char>(line[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len && i + k < line.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Draws terminal QR lines as a grey-scale PGM: each character is two pixels
// high (upper and lower half block), dark where the block is, scaled up.
inline std::string terminalToPGM(const std::vector<std::string>& lines, int scale = 6) {
  size_t width = 0;
  std::vector<std::vector<char32_t>> rows;
  for (const auto& l : lines) {
    rows.push_back(codePoints(l));
    width = std::max(width, rows.back().size());
  }
  const size_t w = width * scale, h = rows.size() * 2 * scale;
  std::string pixels(w * h, static_cast<char>(255));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      char32_t ch = rows[r][c];
      bool up = ch == U'\u2588' || ch == U'\u2580', down = ch == U'\u2588' || ch == U'\u2584';
      for (int half = 0; half < 2; ++half) {
        if (!(half == 0 ? up : down)) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            pixels[(r * 2 * scale + half * scale + dy) * w + c * scale + dx] = 0;
      }
    }
  return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + pixels;
}

}  // namespace kovi::test
