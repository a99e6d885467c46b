// Files sent over the secure session to the real program, whose download
// folder is in a home of the test's own: the names a phone may send, a
// transfer cut off, pieces out of order or from another session, and a
// disk that fills (a small tmpfs, mounted in the test's own namespace).
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "control/file_receive.hpp"
#include "control_env.hpp"
#include "file_page.hpp"
#include "wait.hpp"

namespace kovi::test {

namespace fs = std::filesystem;

// A home of the test's own, set before the program starts with it; kept
// to the end of the process, which removes it.
const std::string& home() {
  static const std::string& dir = *[] {
    char tmpl[] = "/tmp/kovi-home-XXXXXX";
    auto* d = new std::string(::mkdtemp(tmpl));
    ::setenv("HOME", d->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(home(), ec);
    });
    return d;
  }();
  return dir;
}

ControlEnv& env() {
  home();
  static ControlEnv e;
  return e;
}

namespace {

using namespace std::chrono_literals;

fs::path downloads() { return fs::path(home()) / "Downloads"; }

std::vector<std::string> listed() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(downloads(), ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env().ready()) << env().why();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads(), ec)) fs::remove_all(e.path(), ec);
  }
};

TEST_F(FilesE2E, ANameFromThePhoneBecomesAFreeBaseNameInTheFolder) {
  FilePage page;
  ASSERT_TRUE(page.pair(env().token()));
  const std::string data = bytesOfSize(3 * filePieceBytes + 123, 1);
  EXPECT_EQ(page.send(1, "../../../.bashrc", data), R"({"file":"saved","id":1,"name":"bashrc"})");
  EXPECT_TRUE(readAll((downloads() / "bashrc").string()) == data);
  EXPECT_FALSE(fs::exists(fs::path(home()) / ".bashrc"));

  // Control characters never reach the name nor the terminal.
  EXPECT_EQ(page.send(2, "\x1b]0;owned\x07/x/\x1b[2Jnote\r\n.txt", "hi"), R"({"file":"saved","id":2,"name":"[2Jnote.txt"})");
  ASSERT_TRUE(waitFor([] { return env().kovi().out().find("[2Jnote.txt (2 bytes)\n") != std::string::npos; }));
  std::string out = env().kovi().out();
  std::size_t line = out.rfind('\n', out.find("[2Jnote.txt (2 bytes)\n"));
  EXPECT_EQ(out.substr(line + 1, out.find('\n', line + 1) - line), "[info] file received: " + (downloads() / "[2Jnote.txt").string() + " (2 bytes)\n");
  EXPECT_NE(env().kovi().out().find("[info] file received: " + (downloads() / "bashrc").string() + " (" +
                                    std::to_string(data.size()) + " bytes)\n"),
            std::string::npos);

  // An existing name, and its next one's ".part" planted as a link to a
  // file of the user's: neither is touched.
  std::ofstream(downloads() / "photo.jpg") << "old";
  std::ofstream(fs::path(home()) / "secret") << "keep";
  fs::create_symlink(fs::path(home()) / "secret", downloads() / "photo (1).jpg.part");
  EXPECT_EQ(page.send(3, "photo.jpg", "new"), R"({"file":"saved","id":3,"name":"photo (2).jpg"})");
  EXPECT_EQ(readAll((downloads() / "photo.jpg").string()), "old");
  EXPECT_EQ(readAll((fs::path(home()) / "secret").string()), "keep");
  EXPECT_EQ(readAll((downloads() / "photo (2).jpg").string()), "new");
  EXPECT_TRUE(fs::is_symlink(downloads() / "photo (1).jpg.part"));

  // Input still goes through the same session afterwards.
  page.sendRecord(R"({"action":"key","key":"vol_up"})");
  EXPECT_EQ(page.receiveJson(), R"({"ack":"key"})");
}

TEST_F(FilesE2E, ACutTransferLeavesNothing) {
  const std::string data = bytesOfSize(8 * filePieceBytes, 2);
  {
    FilePage page;
    ASSERT_TRUE(page.pair(env().token()));
    page.start(1, "video.mp4", data.size());
    ASSERT_EQ(page.fileReply(), R"({"file":"ready","id":1})");
    ASSERT_NE(page.pieces(1, data, 0, 3 * filePieceBytes).find("\"got\""), std::string::npos);
    EXPECT_EQ(listed(), std::vector<std::string>{"video.mp4.part"});
  }  // the phone walks away mid-file
  EXPECT_TRUE(waitFor([] { return listed().empty(); })) << "the .part is removed";
}

TEST_F(FilesE2E, PiecesOutOfOrderOrOfAnotherSessionAreNotMixedIn) {
  const std::string data = bytesOfSize(4 * filePieceBytes, 3);
  FilePage a, b;
  ASSERT_TRUE(a.pair(env().token()));
  ASSERT_TRUE(b.pair(env().token()));
  b.sendRecord(R"({"get":"monitors"})");  // a device only once a record opened
  a.start(7, "a.bin", data.size());
  ASSERT_EQ(a.fileReply(), R"({"file":"ready","id":7})");
  ASSERT_EQ(a.pieces(7, data, 0, filePieceBytes), R"({"file":"got","id":7,"bytes":)" + std::to_string(filePieceBytes) + "}");

  // The other session has no file on its way: a piece with the same id is
  // dropped there, and one sealed for the first session does not open.
  b.piece(7, filePieceBytes, data.substr(filePieceBytes, filePieceBytes));
  b.sendRecord(R"({"get":"devices"})");
  for (std::string r; !(r = b.receiveJson()).starts_with(R"({"devices":)");)
    ASSERT_FALSE(r.empty() || r.starts_with(R"({"file":)")) << "the piece had no answer: " << r;
  b.sendFrame(a.sent.back());
  EXPECT_TRUE(closedByProgram(b.c));

  // The first session's file goes on whole.
  EXPECT_EQ(a.pieces(7, data, filePieceBytes), R"({"file":"got","id":7,"bytes":)" + std::to_string(data.size()) + "}");
  a.end(7, data);
  EXPECT_EQ(a.fileReply(), R"({"file":"saved","id":7,"name":"a.bin"})");
  EXPECT_TRUE(readAll((downloads() / "a.bin").string()) == data);

  // Out of order: the transfer ends, its .part with it.
  a.start(8, "b.bin", data.size());
  ASSERT_EQ(a.fileReply(), R"({"file":"ready","id":8})");
  a.piece(8, filePieceBytes, data.substr(0, filePieceBytes));
  EXPECT_EQ(a.fileReply(), R"({"file":"error","id":8,"error":"order"})");
  EXPECT_EQ(listed(), std::vector<std::string>{"a.bin"});
}

// A tmpfs over the download folder, in this test's own mount namespace.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    fs::create_directories(downloads());
    mounted_ = ::mount("kovi-small", downloads().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(downloads().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  bool mounted_ = false;
};

TEST_F(FilesE2E, AFullDiskEndsTheTransferWithAClearWordAndNoPart) {
  SmallDisk disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root in the test's own namespace";
  FilePage page;
  ASSERT_TRUE(page.pair(env().token()));
  // More than the disk has free: refused before a byte is written.
  page.start(1, "big.iso", 16 << 20);
  EXPECT_EQ(page.fileReply(), R"({"file":"error","id":1,"error":"noSpace"})");
  EXPECT_TRUE(listed().empty());

  // It fits when it starts; then something else fills the disk.
  const std::string data = bytesOfSize(3 << 20, 4);
  page.start(2, "fits.bin", data.size());
  ASSERT_EQ(page.fileReply(), R"({"file":"ready","id":2})");
  ASSERT_NE(page.pieces(2, data, 0, 2 * filePieceBytes).find("\"got\""), std::string::npos);
  {
    std::ofstream filler(downloads() / "filler", std::ios::binary);
    const std::string block(1 << 20, 'f');
    for (int i = 0; i < 16 && filler; ++i) filler.write(block.data(), block.size());
  }
  EXPECT_EQ(page.pieces(2, data, 2 * filePieceBytes), R"({"file":"error","id":2,"error":"diskFull"})");
  EXPECT_EQ(listed(), std::vector<std::string>{"filler"}) << "the .part is gone";
  ASSERT_TRUE(waitFor([] { return env().kovi().out().find("[info] file not saved (disk full): fits.bin\n") != std::string::npos; }));
}

}  // namespace
}  // namespace kovi::test
