#include "media/art.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <libyuv/scale_argb.h>
#include <memory>
#include <vector>

#include "core/fd.hpp"

namespace kovi::media {
namespace {

struct TjClose {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjClose>;
struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;  // libyuv's ARGB: B, G, R, A in memory
};

bool sideOk(int w, int h) { return w > 0 && h > 0 && w <= maxArtSourceSide && h <= maxArtSourceSide; }

std::optional<Picture> decodeJpeg(std::string_view bytes) {
  TjHandle h(tjInitDecompress());
  if (!h) return std::nullopt;
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, ht = 0, sub = 0, space = 0;
  if (tjDecompressHeader3(h.get(), data, bytes.size(), &w, &ht, &sub, &space) != 0 || !sideOk(w, ht))
    return std::nullopt;
  Picture p{w, ht, std::vector<uint8_t>(size_t(w) * size_t(ht) * 4)};
  if (tjDecompress2(h.get(), data, bytes.size(), p.bgra.data(), w, w * 4, ht, TJPF_BGRA, 0) != 0)
    return std::nullopt;
  return p;
}

std::optional<Picture> decodePng(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (!sideOk(static_cast<int>(image.width), static_cast<int>(image.height))) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_BGRA;
  Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  p.bgra.resize(PNG_IMAGE_SIZE(image));
  int ok = png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr);
  png_image_free(&image);
  if (!ok) return std::nullopt;
  return p;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> artJpeg(std::string_view bytes) {
  std::optional<Picture> pic;
  if (bytes.starts_with("\xFF\xD8")) pic = decodeJpeg(bytes);
  else if (bytes.starts_with("\x89PNG\r\n\x1A\n")) pic = decodePng(bytes);
  if (!pic) return std::nullopt;
  int tw = pic->width, th = pic->height;
  if (tw > artSide || th > artSide) {
    if (tw >= th) {
      th = std::max(1, static_cast<int>(int64_t(th) * artSide / tw));
      tw = artSide;
    } else {
      tw = std::max(1, static_cast<int>(int64_t(tw) * artSide / th));
      th = artSide;
    }
  }
  std::vector<uint8_t> scaled(size_t(tw) * size_t(th) * 4);
  if (libyuv::ARGBScale(pic->bgra.data(), pic->width * 4, pic->width, pic->height, scaled.data(), tw * 4, tw, th,
                        libyuv::kFilterBilinear) != 0)
    return std::nullopt;
  TjHandle h(tjInitCompress());
  if (!h) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int r = tjCompress2(h.get(), scaled.data(), tw, tw * 4, th, TJPF_BGRA, &out, &size, TJSAMP_420, artQuality, 0);
  std::unique_ptr<unsigned char, TjFree> owned(out);
  if (r != 0 || !out) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::optional<std::string> fileUrlPath(std::string_view url) {
  static constexpr std::string_view scheme = "file://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(9);
  if (!url.starts_with("/")) return std::nullopt;
  std::string path;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == '%') {
      int hi = i + 2 < url.size() ? hexValue(url[i + 1]) : -1, lo = hi >= 0 ? hexValue(url[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '?' || c == '#') return std::nullopt;
    path += c;
  }
  return path;
}

std::optional<std::string> readSmallFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a pipe the player named must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > maxBytes)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> loadArt(std::string_view url, const ArtFetch& fetch) {
  std::optional<std::string> bytes;
  if (auto path = fileUrlPath(url)) {
    bytes = readSmallFile(*path, maxArtSourceBytes);
  } else if ((url.starts_with("https://") || url.starts_with("http://")) && fetch) {
    bytes = fetch(std::string(url), maxArtSourceBytes);
    if (bytes && bytes->size() > maxArtSourceBytes) bytes.reset();
  }
  if (!bytes) return std::nullopt;
  return artJpeg(*bytes);
}

}  // namespace kovi::media
