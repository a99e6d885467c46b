// What a media player sends, and what its art address holds, is outside
// input: the cleaners and the art decoder take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/art.hpp"
#include "media/player.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  kovi::media::PlayerInfo p;
  p.name = std::string(in.substr(0, 64));
  p.title = std::string(in);
  p.artist = std::string(in.substr(in.size() / 2));
  std::string record = kovi::media::mediaRecord(true, &p, 1, "a1");
  if (kovi::media::cleanText(in).size() > kovi::media::maxTextBytes + 3) __builtin_trap();
  kovi::media::fileUrlPath(in);
  kovi::media::artJpeg(in);
  return 0;
}
