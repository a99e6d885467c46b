#pragma once
// Decodes a JPEG for checks on size and colours.
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kovi::test {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  struct Color {
    int r, g, b;
  };
  Color at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  bool near(int x, int y, Color c, int tolerance) const {
    Color p = at(x, y);
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
           std::abs(p.b - c.b) <= tolerance;
  }
};

inline std::optional<Picture> decodeJPEG(const std::string& jpeg) {
  tjhandle h = tjInitDecompress();
  if (!h) return std::nullopt;
  Picture pic;
  int sub = 0, space = 0;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  bool ok = tjDecompressHeader3(h, data, jpeg.size(), &pic.width, &pic.height, &sub, &space) == 0;
  if (ok) {
    pic.rgb.resize(static_cast<size_t>(pic.width) * pic.height * 3);
    ok = tjDecompress2(h, data, jpeg.size(), pic.rgb.data(), pic.width, 0, pic.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(h);
  if (!ok) return std::nullopt;
  return pic;
}

}  // namespace kovi::test
