// The stream's pure decisions: its size, its bitrate and its candidates.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "video/video.hpp"

namespace kovi::video {

int nextBitrate(int kbps, double lossFraction) {
  if (lossFraction > 0.02) kbps = kbps * 2 / 3;
  else if (lossFraction < 0.005) kbps = kbps + kbps / 10;
  return std::clamp(kbps, minKbps, maxKbps);
}

std::pair<int, int> encodedSize(int capW, int capH, int askW, int askH) {
  if (capW <= 0 || capH <= 0) return {8, 2};
  double scale = 1.0;
  if (askW > 0) scale = std::min(scale, double(askW) / capW);
  if (askH > 0) scale = std::min(scale, double(askH) / capH);
  // A width of whole 8s keeps I420's planes tight, as GStreamer lays them
  // out (rows of whole 4s): a 982-wide frame was refused.
  int w = std::max(8, static_cast<int>(capW * scale) & ~7);
  int h = std::max(2, static_cast<int>(static_cast<int64_t>(capH) * w / capW) & ~1);
  return {w, h};
}

namespace {

bool privateV4(std::string_view a) {
  std::array<int, 4> o{};
  const char* p = a.data();
  const char* end = a.data() + a.size();
  for (int i = 0; i < 4; ++i) {
    auto r = std::from_chars(p, end, o[i]);
    if (r.ec != std::errc() || o[i] < 0 || o[i] > 255) return false;
    p = r.ptr;
    if (i < 3) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  if (p != end) return false;
  return o[0] == 10 || o[0] == 127 || (o[0] == 172 && o[1] >= 16 && o[1] < 32) ||
         (o[0] == 192 && o[1] == 168) || (o[0] == 169 && o[1] == 254);
}

bool privateV6(std::string_view a) {
  std::string low;
  for (char c : a) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (low == "::1") return true;
  // fe80::/10 link-local, fc00::/7 unique local.
  return low.starts_with("fe8") || low.starts_with("fe9") || low.starts_with("fea") || low.starts_with("feb") ||
         low.starts_with("fc") || low.starts_with("fd");
}

}  // namespace

bool candidateOnLan(std::string_view c) {
  // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
  if (c.starts_with("a=")) c.remove_prefix(2);
  std::array<std::string_view, 8> f{};
  size_t n = 0;
  while (n < f.size()) {
    size_t s = c.find_first_not_of(' ');
    if (s == std::string_view::npos) break;
    c.remove_prefix(s);
    size_t e = c.find(' ');
    f[n++] = c.substr(0, e);
    if (e == std::string_view::npos) break;
    c.remove_prefix(e);
  }
  if (n < 8 || !f[0].starts_with("candidate:") || f[6] != "typ" || f[7] != "host") return false;
  return f[4].find(':') != std::string_view::npos ? privateV6(f[4]) : privateV4(f[4]);
}

}  // namespace kovi::video
