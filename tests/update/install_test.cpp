// The installation's download limits, against a recording HTTP client that
// answers nothing, so that no download gets a byte.
#include <gtest/gtest.h>

#include <memory>

#include "capture_fd.hpp"
#include "fake_http_client.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

// A link that never drops under the stall floor is never cut by the whole
// download's limit, whatever the file's size; a silent one is cut after 20 s.
TEST(Install, DownloadLimitsLeaveRoomForALinkAtTheFloor) {
  test::FakeHttpClient client;
  test::CaptureFd out(STDOUT_FILENO);
  const int64_t sizes[] = {0, 1803096, 50 << 20, 200 << 20};
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    auto manifest = std::make_shared<updateManifest>();
    manifest->Version = "1.11";
    manifest->Files["linux"] = {.URL = "http://files.test/kovi", .SHA256 = std::string(64, '0'), .Size = size};
    {
      std::lock_guard lock(updateMu);
      updateStatus = {};
      updateStatus.state = UpdateState::available;
      updateStatus.manifest = manifest;
    }
    applyUpdate();
    ASSERT_FALSE(client.requests().empty());
    const HttpLimits limits = client.requests().back().limits;
    EXPECT_EQ(limits.stallAfter, 20s);
    ASSERT_GT(limits.floorBytesPerSecond, 0);
    EXPECT_GE(limits.total, 300s);
    EXPECT_GT(limits.total, std::chrono::seconds(size / limits.floorBytesPerSecond) + 60s);
    std::lock_guard lock(updateMu);
    EXPECT_EQ(updateStatus.error, "download failed");
  }
}

}  // namespace
}  // namespace kovi
