// Scaling with libyuv and encoding with TurboJPEG.
#include "screen/jpeg.hpp"

#include <turbojpeg.h>

#include <libyuv/scale_argb.h>
#include <algorithm>
#include <memory>
#include <mutex>

namespace kovi {
namespace {

// Idle TurboJPEG compressors, kept for reuse. A handle holds a few KiB
// between images; the output buffer and the scaled picture are made per frame
// and freed with it, so an idle kept-alive connection holds nothing (tying
// them to the connection's thread cost 5.6 MB per idle connection).
class CompressorPool {
 public:
  struct Free {
    void operator()(void* h) const { tjDestroy(h); }
  };
  using Handle = std::unique_ptr<void, Free>;

  Handle take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Handle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return Handle(tjInitCompress());
  }
  void give(Handle h) {
    std::lock_guard lock(mu_);
    if (h && idle_.size() < maxIdle) idle_.push_back(std::move(h));
  }

 private:
  static constexpr size_t maxIdle = 4;
  std::mutex mu_;
  std::vector<Handle> idle_;
};

CompressorPool& compressors() {
  static auto* pool = new CompressorPool;  // never destroyed: requests may run at exit
  return *pool;
}

struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};

}  // namespace

bool scaleBilinear(const uint8_t* src, ptrdiff_t srcStride, int w, int h, std::vector<uint8_t>& dst,
                   int tw, int th) {
  if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return false;
  dst.resize(size_t(tw) * size_t(th) * 4);
  return libyuv::ARGBScale(src, static_cast<int>(srcStride), w, h, dst.data(), tw * 4, tw, th,
                           libyuv::kFilterBilinear) == 0;
}

std::optional<std::string> encodeJPEG(const uint8_t* pixels, ptrdiff_t stride, int width, int height,
                                      int quality, std::string_view comment) {
  if (comment.size() > 65533) return std::nullopt;
  if (width <= 0 || height <= 0 || width >= 65536 || height >= 65536) return std::nullopt;
  CompressorPool::Handle handle = compressors().take();
  if (!handle) return std::nullopt;
  unsigned long size = tjBufSize(width, height, TJSAMP_420);
  if (size == static_cast<unsigned long>(-1)) return std::nullopt;
  // tjAlloc leaves the pages untouched; only what the encoder writes is used.
  std::unique_ptr<unsigned char, TjFree> buffer(tjAlloc(static_cast<int>(size)));
  if (!buffer) return std::nullopt;
  unsigned char* out = buffer.get();
  int failed = tjCompress2(handle.get(), pixels, width, static_cast<int>(stride), height, TJPF_BGRX,
                           &out, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
  compressors().give(std::move(handle));
  if (failed || size < 4) return std::nullopt;
  const char* bytes = reinterpret_cast<const char*>(out);
  if (comment.empty()) return std::string(bytes, size);
  // After SOI and, when it is there, the JFIF APP0 segment.
  std::size_t at = 2;
  if (static_cast<unsigned char>(bytes[2]) == 0xFF && static_cast<unsigned char>(bytes[3]) == 0xE0 && size >= 6)
    at = std::min<std::size_t>(size, 4 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5])));
  const std::size_t length = comment.size() + 2;
  std::string jpeg;
  jpeg.reserve(size + 2 + length);
  jpeg.append(bytes, at);
  jpeg += '\xFF';
  jpeg += '\xFE';
  jpeg += static_cast<char>(length >> 8);
  jpeg += static_cast<char>(length & 0xFF);
  jpeg.append(comment);
  jpeg.append(bytes + at, size - at);
  return jpeg;
}

}  // namespace kovi
