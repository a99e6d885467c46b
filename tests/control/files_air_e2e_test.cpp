// A file sent over the secure session as a listener on the Wi-Fi sees it:
// the program in the test's network namespace, the page in a second one
// joined by a veth pair, every frame on the link captured. The file arrives
// whole, and no 16-byte run of it crossed the link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "file_page.hpp"
#include "on_the_link.hpp"
#include "support/link_capture.hpp"

namespace kovi::test {
namespace {

namespace fs = std::filesystem;

struct FileLink {
  static constexpr char host[] = "10.216.0.1", peer[] = "10.216.0.2";
  static std::vector<Fill> picture() { return {{{0, 0, 1280, 800}, 30, 60, 200}}; }
};

class FileOnTheLink : public OnTheLink<FileLink> {
 protected:
  // A home of the suite's own, where the program started after it saves.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kovi-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    OnTheLink<FileLink>::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    OnTheLink<FileLink>::TearDownTestSuite();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  static inline std::string home_;
};

TEST_F(FileOnTheLink, NoRunOfTheFileCrossesTheLink) {
  const std::string data = bytesOfSize(2 << 20, 9);
  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  std::unique_ptr<FilePage> page;
  ASSERT_TRUE(net_->inPeer([&] { page = std::make_unique<FilePage>(FileLink::host); }));
  ASSERT_TRUE(page->pair(env_->token()));
  EXPECT_EQ(page->send(1, "scan.pdf", data), R"({"file":"saved","id":1,"name":"scan.pdf"})");
  capture.stop();
  EXPECT_TRUE(readAll(home_ + "/Downloads/scan.pdf") == data) << "the file arrived whole";
  std::size_t crossed = 0;
  for (const auto& [flow, bytes] : capture.streams()) crossed += bytes.size();
  EXPECT_GT(crossed, data.size()) << "the capture saw the session";
  EXPECT_EQ(capture.runsHeld(data, 16), 0u) << "of " << data.size() << " bytes";
  EXPECT_FALSE(capture.holds("scan.pdf")) << "nor its name";
}

// And the other way: a file of the laptop's download folder, fetched.
TEST_F(FileOnTheLink, NoRunOfAFetchedFileCrossesTheLink) {
  const std::string data = bytesOfSize(1 << 20, 10);
  fs::create_directories(home_ + "/Downloads");
  std::ofstream(home_ + "/Downloads/slides.odp", std::ios::binary) << data;
  LinkCapture capture(net_->hostInterface());
  ASSERT_TRUE(capture.ok());
  std::unique_ptr<FilePage> page;
  ASSERT_TRUE(net_->inPeer([&] { page = std::make_unique<FilePage>(FileLink::host); }));
  ASSERT_TRUE(page->pair(env_->token()));
  page->sendRecord(R"({"file":"fetch","id":2,"name":"slides.odp"})");
  EXPECT_EQ(page->fileReply(), R"({"file":"offer","id":2,"name":"slides.odp","size":)" + std::to_string(data.size()) + "}");
  std::string got, sent;
  while (sent.empty()) {
    std::string plain = page->receive();
    auto in = secure::readInner(plain);
    ASSERT_TRUE(in) << "the session ended with " << got.size() << " bytes";
    if (in->kind == secure::Kind::file) {
      ASSERT_EQ(in->offset, got.size());
      got += in->data;
      page->sendRecord(R"({"file":"have","id":2,"bytes":)" + std::to_string(got.size()) + "}");
    } else if (in->kind == secure::Kind::json && in->json.starts_with(R"({"file":"sent")")) {
      sent = in->json;
    }
  }
  capture.stop();
  EXPECT_TRUE(got == data) << "the file arrived whole";
  EXPECT_EQ(sent, R"({"file":"sent","id":2,"sha256":")" + sha256Hex(data) + "\"}");
  EXPECT_EQ(capture.runsHeld(data, 16), 0u) << "of " << data.size() << " bytes";
}

}  // namespace
}  // namespace kovi::test
