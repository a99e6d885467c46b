// Absolute pointer positions over one or several outputs.
#include <gtest/gtest.h>

#include "backends/wlroots/wlr_input.hpp"

namespace kovi {
namespace {

// Checks how a layout position becomes a point for an absolute pointer. The expected point is
// counted from the top left corner of the box around all outputs, is held inside that box, and
// carries the box's width and height as its extent. A table runs layouts and positions through
// absolutePoint, and the last checks cover layouts with no usable output.
TEST(AbsolutePoint, SpansTheBoundingBoxOfAllOutputs) {
  const std::vector<OutputBox> one = {{0, 0, 1280, 720}};
  const std::vector<OutputBox> sideBySide = {{0, 0, 1280, 720}, {1280, 0, 1920, 1080}};
  // The box runs from -1280 to 1280 and from -200 to 824, so its extent is 2560 by 1024 and (-640,
  // 100) becomes (640, 300).
  const std::vector<OutputBox> leftOfFirst = {{0, 0, 1280, 720}, {-1280, -200, 1280, 1024}};
  const std::vector<OutputBox> withEmpty = {{0, 0, 0, 0}, {100, 50, 800, 600}};
  struct Case {
    const char* name;
    const std::vector<OutputBox>& outputs;
    int64_t x, y;
    std::optional<AbsolutePoint> point;
  } cases[] = {
      {"centre of one", one, 640, 360, AbsolutePoint{640, 360, 1280, 720}},
      {"corner of one", one, 0, 0, AbsolutePoint{0, 0, 1280, 720}},
      {"past the edges: last pixel", one, 5000, 720, AbsolutePoint{1279, 719, 1280, 720}},
      {"before the edges: first pixel", one, -3, -1, AbsolutePoint{0, 0, 1280, 720}},
      {"second output", sideBySide, 1600, 360, AbsolutePoint{1600, 360, 3200, 1080}},
      {"below the shorter output", sideBySide, 100, 900, AbsolutePoint{100, 900, 3200, 1080}},
      {"negative layout", leftOfFirst, -640, 100, AbsolutePoint{640, 300, 2560, 1024}},
      {"first output beside a negative one", leftOfFirst, 10, 0, AbsolutePoint{1290, 200, 2560, 1024}},
      {"empty outputs ignored", withEmpty, 500, 300, AbsolutePoint{400, 250, 800, 600}},
      {"far beyond", one, INT64_MIN, INT64_MAX, AbsolutePoint{0, 719, 1280, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(absolutePoint(c.outputs, c.x, c.y), c.point) << c.name;
  EXPECT_EQ(absolutePoint({}, 1, 1), std::nullopt);
  // A width of zero alone makes an output empty, whatever its height.
  const std::vector<OutputBox> none = {{5, 5, 0, 10}};
  EXPECT_EQ(absolutePoint(none, 1, 1), std::nullopt);
}

}  // namespace
}  // namespace kovi
