/*
 * Runs the art decoder and the art loader on pictures made in memory and on files in a temporary
 * directory. The two encoders at the top build the inputs, and the JPEG header reader measures
 * what comes back, so the tests compare sizes rather than pixels. The first test goes straight to
 * the decoder with bytes; the second goes through the address parser and then the loader, with a
 * counting fetch callback standing in for the network.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>

#include "media/art.hpp"

namespace kovi::media {
namespace {

std::string pngOf(int w, int h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0x80);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only reports in size how many bytes the picture
  // needs; the second call then fills a buffer of that length.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  // The second call sets size to the bytes really written, so the string is trimmed to exactly the
  // PNG.
  out.resize(size);
  return out;
}

std::string jpegOf(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 0x40);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // out starts null with size 0, so TurboJPEG allocates the buffer itself. That is why it is
  // copied into a string and then released with tjFree.
  tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::string s(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// Width and height of a JPEG, or 0 x 0 when it is none.
std::pair<int, int> jpegSize(const std::string& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub,
                          &cs) != 0)
    w = h = 0;
  tjDestroy(tj);
  return {w, h};
}

// Accepted pictures are scaled so that the longer side is at most 256, keeping the shape: 1200 x
// 600 becomes 256 x 128, and 300 x 1500 gives a width of 300 * 256 / 1500 = 51.2, so 51. A 64 x 48
// picture is not enlarged.
TEST(ArtJpeg, ReencodesSmallAndRefusesTheRest) {
  struct Case {
    std::string name, bytes;
    std::pair<int, int> size;  // 0 x 0: refused
  } cases[] = {
      {"large PNG", pngOf(1200, 600), {256, 128}},
      {"tall JPEG", jpegOf(300, 1500), {51, 256}},
      {"small PNG kept in size", pngOf(64, 48), {64, 48}},
      {"too wide to decode", pngOf(5000, 8), {0, 0}},
      {"not a picture", "GIF89a\x01\x00\x01\x00", {0, 0}},
      {"a cut JPEG", jpegOf(300, 300).substr(0, 200), {0, 0}},
      {"empty", "", {0, 0}},
  };
  for (const auto& c : cases) {
    auto out = artJpeg(c.bytes);
    if (c.size.first == 0) {
      EXPECT_FALSE(out) << c.name;
      continue;
    }
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(jpegSize(*out), c.size) << c.name;
    EXPECT_LT(out->size(), 64u * 1024) << c.name;
  }
}

TEST(ArtSource, OnlyLocalFilesAndBoundedOnes) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  } urls[] = {
      {"file:///home/u/cover.png", "/home/u/cover.png"},
      {"file://localhost/tmp/a%20b.jpg", "/tmp/a b.jpg"},
      {"file://otherhost/tmp/a.jpg", std::nullopt},
      {"file:///tmp/%00.jpg", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"https://i.example/x.jpg", std::nullopt},
      {"/tmp/x.jpg", std::nullopt},
  };
  for (const auto& c : urls) EXPECT_EQ(fileUrlPath(c.url), c.path) << c.url;

  char tmpl[] = "/tmp/kovi-art-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/cover.png", std::ios::binary) << pngOf(512, 512);
  std::ofstream(dir + "/notes.png") << "not a picture at all";
  {
    // A real PNG followed by maxArtSourceBytes of zeros: the file starts as a valid picture, so a
    // refusal must come from its length and not from its content.
    std::ofstream huge(dir + "/huge.png", std::ios::binary);
    huge << pngOf(16, 16);
    huge << std::string(maxArtSourceBytes, '\0');
  }
  ::mkfifo((dir + "/pipe.png").c_str(), 0600);

  int fetched = 0;
  ArtFetch fetch = [&](const std::string& url, size_t max) -> std::optional<std::string> {
    ++fetched;
    EXPECT_EQ(url, "https://art.example/c.png");
    EXPECT_EQ(max, maxArtSourceBytes);
    return pngOf(300, 300);
  };
  auto art = loadArt("file://" + dir + "/cover.png", fetch);
  ASSERT_TRUE(art);
  EXPECT_EQ(jpegSize(*art), (std::pair{256, 256}));
  EXPECT_FALSE(loadArt("file://" + dir + "/notes.png", fetch));
  EXPECT_FALSE(loadArt("file://" + dir + "/huge.png", fetch));
  EXPECT_FALSE(loadArt("file://" + dir + "/pipe.png", fetch)) << "returns at once, reads nothing";
  EXPECT_FALSE(loadArt("file://" + dir + "/missing.png", fetch));
  // A device file has no end, so this returns only if the loader refuses it or bounds its read.
  EXPECT_FALSE(loadArt("file:///dev/zero", fetch));
  // None of the file addresses above, refused ones included, may fall back to the fetch callback.
  EXPECT_EQ(fetched, 0);
  EXPECT_TRUE(loadArt("https://art.example/c.png", fetch));
  EXPECT_FALSE(loadArt("ftp://art.example/c.png", fetch));
  EXPECT_FALSE(loadArt("https://art.example/c.png", nullptr));
  // Only the https address with a callback raised the count; the ftp one was refused before any
  // fetch.
  EXPECT_EQ(fetched, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kovi::media
