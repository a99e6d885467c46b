// A file from the phone: its name reduced to a safe one, and the receiver
// writing real files in a folder of the test's own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/file_name.hpp"
#include "control/file_offer.hpp"
#include "control/file_receive.hpp"
#include "support/recording_runner.hpp"

namespace kovi {
namespace {

namespace fs = std::filesystem;

// Each row pairs a name as sent with the name expected on disk. The order of the steps shows in
// the last row: the two bad bytes of each overlong slash go first, which leaves "..x", and only
// then are the leading dots stripped to give "x". In the escape row only the control bytes go, so
// the printable "[31m" stays. Where nothing is left, as for "dir/" or "..", the name is "file".
TEST(SafeFileName, KeepsOnlyABaseNameWithNothingToHideOrDrive) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\me\\scan.pdf", "scan.pdf"},
      {"dir/", "file"},
      {"..", "file"},
      {"", "file"},
      {".bashrc", "bashrc"},
      {" . notes.txt. ", "notes.txt"},
      {"\x1b[31mred\a\r\n.txt", "[31mred.txt"},
      {"tab\there\x7f", "tabhere"},
      {"c1\xc2\x85\xc2\x9bx", "c1x"},
      {"caf\xff\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb7.heic", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb7.heic"},
      {"\xc0\xaf..\xc0\xafx", "x"},  // an overlong "/" is no separator, and no character either
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.in;

  // Long names are cut in the stem, on a character's edge, the extension kept.
  std::string longName = safeFileName(std::string(300, 'a') + ".jpeg");
  // The limit counts the extension: ".jpeg" takes 5 bytes, so 5 fewer are left for the stem.
  EXPECT_EQ(longName, std::string(maxSavedName - 5, 'a') + ".jpeg");
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";  // 300 bytes of "é"
  std::string cut = safeFileName(wide + ".png");
  // At most, not exactly, the limit: each "é" takes two bytes, so a cut on a character's edge may
  // end one byte short of it.
  EXPECT_LE(cut.size(), maxSavedName);
  EXPECT_TRUE(cut.ends_with(".png"));
  // A second pass would drop the stray byte of a character cut in half, as the table's \xff row
  // shows, so an unchanged result means that the cut split none.
  EXPECT_EQ(safeFileName(cut), cut) << "still whole UTF-8";
}

// Number 0 stands for the name itself. Others go before the last dot only, so "archive.tar.gz"
// becomes "archive.tar (1).gz", and a name without a dot gets the number at its end.
TEST(SafeFileName, NumberedNamesKeepTheExtension) {
  EXPECT_EQ(numberedName("photo.jpg", 0), "photo.jpg");
  EXPECT_EQ(numberedName("photo.jpg", 2), "photo (2).jpg");
  EXPECT_EQ(numberedName("README", 1), "README (1)");
  EXPECT_EQ(numberedName("archive.tar.gz", 1), "archive.tar (1).gz");
}

std::string sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::ostringstream out;
  // Writes the high four bits, then the low four, so each byte gives two digits and a leading zero
  // is kept: 0x0a becomes "0a". The shifts and masks yield ints, which the stream prints as
  // numbers, not as characters.
  for (unsigned i = 0; i < n; ++i) out << std::hex << (d[i] >> 4) << (d[i] & 15);
  return out.str();
}

// A file that can't be opened reads as "", the same as an empty one, so a test that expects an
// empty file checks its size on disk instead.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class FileReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovi-files-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ / "Downloads";  // made by the receiver
  }
  void TearDown() override { fs::remove_all(root_); }

  // For records the receiver should take as its own. If it declines one, the check fails but the
  // test goes on with an empty list instead of reading an empty result.
  std::vector<std::string> record(const std::string& json) {
    auto r = rx.record(json);
    EXPECT_TRUE(r) << json;
    return r ? *r : std::vector<std::string>{};
  }
  // The name is pasted into the JSON unescaped, so it must hold no quote, backslash or control
  // character.
  std::vector<std::string> startFile(std::uint32_t id, const std::string& name, std::size_t size) {
    return record(R"({"file":"start","id":)" + std::to_string(id) + R"(,"name":")" + name + R"(","size":)" +
                  std::to_string(size) + R"(,"t":12})");
  }
  // Sends `data` in pieces of `piece` bytes; the last reply.
  std::string sendPieces(std::uint32_t id, std::string_view data, std::size_t piece = 1000) {
    std::string last;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      auto r = rx.piece(id, at, data.substr(at, piece));
      // A piece that is taken or refused has one reply. Silence, which is how the receiver drops a
      // piece, comes back as "", and so does a call with empty data, since the loop never runs.
      if (r.size() != 1) return "";
      last = r[0];
      if (!last.starts_with(R"({"file":"got")")) return last;
    }
    return last;
  }
  // The digest is taken of the `data` given here, not of what was sent, so a test can end a
  // transfer with a digest that doesn't match.
  std::vector<std::string> endFile(std::uint32_t id, std::string_view data) {
    return record(R"({"file":"end","id":)" + std::to_string(id) + R"(,"sha256":")" + sha256Hex(data) + "\"}");
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The folder is missing until the receiver makes it, and iterating over a missing one would
    // throw. No folder therefore counts as no files.
    if (fs::exists(dir_))
      for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_, dir_;
  // The folder is given as a callback because this member is built before SetUp fills in `dir_`; a
  // path copied here would be empty.
  FileReceiver rx{[this] { return dir_.string(); }};
};

using Replies = std::vector<std::string>;

TEST_F(FileReceiverTest, AWholeFileIsSavedUnderItsBaseName) {
  std::string data;
  // The pattern repeats every 251 bytes, which doesn't divide the 1000-byte pieces, so two pieces
  // swapped or written at the wrong place would change the content.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 % 251);
  EXPECT_EQ(startFile(3, "../../evil/pic.jpg", data.size()), Replies{R"({"file":"ready","id":3})"});
  EXPECT_EQ(names(), std::vector<std::string>{"pic.jpg.part"}) << "only the .part while it comes";
  EXPECT_EQ(sendPieces(3, data), R"({"file":"got","id":3,"bytes":5000})");
  EXPECT_EQ(endFile(3, data), Replies{R"({"file":"saved","id":3,"name":"pic.jpg"})"});
  EXPECT_EQ(names(), std::vector<std::string>{"pic.jpg"});
  EXPECT_EQ(readFile(dir_ / "pic.jpg"), data);
  EXPECT_FALSE(fs::exists(root_ / "evil"));

  // An empty file is a file too.
  EXPECT_EQ(startFile(4, "empty", 0), Replies{R"({"file":"ready","id":4})"});
  EXPECT_EQ(endFile(4, ""), Replies{R"({"file":"saved","id":4,"name":"empty"})"});
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
}

// "a.txt" is taken and the planted link blocks number 1, so the transfer starts under number 2.
// When "a (2).txt" appears before the end, the file is saved as "a (3).txt". The search doesn't go
// back to "a (1).txt", though that name itself is free.
TEST_F(FileReceiverTest, NeverReplacesNorFollowsWhatIsThere) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "a.txt") << "mine";
  // A ".part" planted as a link to a file of the user's.
  std::ofstream(root_ / "precious") << "keep";
  fs::create_symlink(root_ / "precious", dir_ / "a (1).txt.part");
  EXPECT_EQ(startFile(1, "a.txt", 3), Replies{R"({"file":"ready","id":1})"});
  EXPECT_EQ(sendPieces(1, "new"), R"({"file":"got","id":1,"bytes":3})");
  // Taken meanwhile: the rename finds the next free name.
  std::ofstream(dir_ / "a (2).txt") << "late";
  EXPECT_EQ(endFile(1, "new"), Replies{R"({"file":"saved","id":1,"name":"a (3).txt"})"});
  EXPECT_EQ(readFile(dir_ / "a.txt"), "mine");
  EXPECT_EQ(readFile(dir_ / "a (2).txt"), "late");
  EXPECT_EQ(readFile(dir_ / "a (3).txt"), "new");
  EXPECT_EQ(readFile(root_ / "precious"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_ / "a (1).txt.part"));
}

TEST_F(FileReceiverTest, EveryWayToFailLeavesNoPart) {
  const std::string data(3000, 'x');
  struct Case {
    const char* why;
    // Runs after a transfer of 3000 bytes has started under id 1, and returns the replies to its
    // last step only; those to earlier pieces are discarded. The "ended short" case sends a digest
    // that fits its 10 bytes, so the length alone must cause the refusal.
    std::function<Replies()> spoil;
    std::string error;
  } cases[] = {
      {"a piece out of order",
       [&] { return rx.piece(1, 2000, data.substr(0, 1000)); }, "order"},
      {"a piece past the size",
       [&] { return rx.piece(1, 0, data + "y"); }, "size"},
      {"ended short",
       [&] { rx.piece(1, 0, data.substr(0, 10)); return endFile(1, data.substr(0, 10)); }, "size"},
      {"another digest",
       [&] { rx.piece(1, 0, data); return endFile(1, "other"); }, "digest"},
  };
  // The cases share one receiver, id and name, so each also depends on the failure before it
  // having left the receiver free for a new start.
  for (const auto& c : cases) {
    ASSERT_EQ(startFile(1, "f.bin", data.size()).size(), 1u) << c.why;
    EXPECT_EQ(c.spoil(), Replies{R"({"file":"error","id":1,"error":")" + c.error + "\"}"}) << c.why;
    EXPECT_TRUE(names().empty()) << c.why;
    // Pieces still on their way are dropped without a word.
    EXPECT_TRUE(rx.piece(1, 0, "x").empty()) << c.why;
  }
}

TEST_F(FileReceiverTest, OneAtATimeAndCancelOrEndRemovesThePart) {
  EXPECT_EQ(startFile(1, "one", 10), Replies{R"({"file":"ready","id":1})"});
  EXPECT_EQ(startFile(2, "two", 10), Replies{R"({"file":"error","id":2,"error":"busy"})"});
  EXPECT_TRUE(rx.piece(2, 0, "abc").empty()) << "another id's piece is not mixed in";
  // The refused second start and its stray piece leave the first transfer as it was: its count
  // begins at 0 and reaches 3.
  EXPECT_EQ(sendPieces(1, "abc"), R"({"file":"got","id":1,"bytes":3})");
  EXPECT_EQ(record(R"({"file":"cancel","id":1})"), Replies{R"({"file":"cancelled","id":1})"});
  EXPECT_TRUE(names().empty());
  // Offset 3 is just where the transfer stood, so the silence comes from the cancel, not from a
  // wrong position.
  EXPECT_TRUE(rx.piece(1, 3, "def").empty());

  {
    // A receiver of its own, so that leaving this block destroys it with 5 of 10 bytes received.
    // Its destructor has to remove the .part.
    FileReceiver cut([this] { return dir_.string(); });
    ASSERT_EQ(*cut.record(R"({"file":"start","id":9,"name":"cut","size":10})"), Replies{R"({"file":"ready","id":9})"});
    cut.piece(9, 0, "abcde");
    EXPECT_EQ(names(), std::vector<std::string>{"cut.part"});
  }
  EXPECT_TRUE(names().empty()) << "a session that ends takes its .part along";
}

TEST_F(FileReceiverTest, RefusesBeforeWriting) {
  EXPECT_FALSE(rx.record(R"({"action":"key","key":"a"})"));
  // A record counts as a file record by its "file" key, not by the word appearing as a value.
  // Others give no result at all, which differs from an error reply.
  EXPECT_FALSE(rx.record(R"({"get":"devices","x":"file"})"));
  EXPECT_EQ(startFile(1, "big", maxFileBytes + 1), Replies{R"({"file":"error","id":1,"error":"tooLarge"})"});
  // An id of -1 can't be echoed as an unsigned number, so the error carries id 0. The next two
  // records have a usable id, and their errors keep it.
  EXPECT_EQ(record(R"({"file":"start","id":-1,"name":"x","size":1})"), Replies{R"({"file":"error","id":0,"error":"bad"})"});
  EXPECT_EQ(record(R"({"file":"start","id":2,"name":7,"size":1})"), Replies{R"({"file":"error","id":2,"error":"bad"})"});
  EXPECT_EQ(record(R"({"file":"start","id":2,"name":"x","size":1.5})"), Replies{R"({"file":"error","id":2,"error":"bad"})"});
  EXPECT_TRUE(names().empty());

  FileReceiver nowhere([] { return std::string("relative/dir"); });
  EXPECT_EQ(*nowhere.record(R"({"file":"start","id":5,"name":"x","size":1})"),
            Replies{R"({"file":"error","id":5,"error":"folder"})"});
}

TEST(DownloadFolder, TheUsersOwnElseDownloadsInHome) {
  test::RecordingRunner runner;
  const char* home = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the pointer that getenv returned.
  std::string was = home ? home : "";
  ::setenv("HOME", "/home/u", 1);
  struct Case {
    // The text the command prints, or nothing when it fails. An answer that is the home folder
    // itself, with or without a trailing slash, or a relative path, falls back to Downloads in
    // HOME.
    std::optional<std::string> answer;
    std::string folder;
  } cases[] = {{"/home/u/Téléchargements\n", "/home/u/Téléchargements"},
               {"/home/u\n", "/home/u/Downloads"},
               {"/home/u/\n", "/home/u/Downloads"},
               {"relative\n", "/home/u/Downloads"},
               {std::nullopt, "/home/u/Downloads"}};
  for (const auto& c : cases) {
    // Without this the answer of the row before would remain, and the failing row would not fail.
    runner.outputs.clear();
    if (c.answer) runner.outputs["DOWNLOAD"] = *c.answer;
    EXPECT_EQ(downloadFolder(), c.folder) << c.answer.value_or("(fails)");
  }
  ASSERT_FALSE(runner.calls().empty());
  EXPECT_EQ(runner.calls().back().program, "xdg-user-dir");
  ::setenv("HOME", was.c_str(), 1);
}

}  // namespace
}  // namespace kovi

namespace kovi {
namespace {

// What the offer sent, in order: records as they are, pieces as
// "piece <id> <offset> <bytes>" with their data gathered apart.
struct RecordingOut : FileOffer::Out {
  std::vector<std::string> sent;
  // Grows over all fetches of a test; clearing `sent` leaves it as it is.
  std::string data;
  bool json(std::string_view r) override {
    // Stored as a copy, since the view may point into a buffer that doesn't outlive the call.
    sent.emplace_back(r);
    return true;
  }
  bool piece(std::uint32_t id, std::uint64_t offset, std::string_view d) override {
    sent.push_back("piece " + std::to_string(id) + " " + std::to_string(offset) + " " + std::to_string(d.size()));
    data += d;
    return true;
  }
};

class FileOfferTest : public FileReceiverTest {
 protected:
  void SetUp() override {
    // Must come first: it sets `dir_`, which the next line creates. No receiver runs in these
    // tests to make the folder.
    FileReceiverTest::SetUp();
    fs::create_directories(dir_);
  }
  // A file of the folder, `age` seconds old.
  void put(const std::string& name, const std::string& data, int age) {
    // The temporary stream closes at the end of this statement, so the write is finished before
    // the time is set and can't move it forward again.
    std::ofstream(dir_ / name, std::ios::binary) << data;
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  RecordingOut out;
  // Must stay below `out`, which it is given when built: members are initialised in the order they
  // are declared.
  FileOffer offer{[this] { return dir_.string(); }, out};
};

TEST_F(FileOfferTest, ListsTheNewestPlainFilesOnly) {
  put("old.txt", "o", 300);
  put("new.jpg", "nn", 10);
  put(".hidden", "h", 5);
  put("half.bin.part", "p", 5);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(root_ / "elsewhere", dir_ / "link.txt");
  // These are 100 to 111 seconds old. With "new.jpg" at 10 and "old.txt" at 300 there are 14 files
  // to offer, and the ten newest are "new.jpg" and n0 to n8. So "old.txt" is left out for its age
  // alone.
  for (int i = 0; i < 12; ++i) put("n" + std::to_string(i), "", 100 + i);
  ASSERT_EQ(offer.record(R"({"file":"list","t":3})"), std::optional<bool>(true));
  ASSERT_EQ(out.sent.size(), 1u);
  const std::string& list = out.sent[0];
  EXPECT_TRUE(list.starts_with(R"({"file":"list","files":[{"name":"new.jpg","size":2,"mtime":)")) << list;
  for (const char* absent : {"old.txt", ".hidden", "half.bin.part", "folder", "link.txt", "\"n10\"", "\"n11\""})
    EXPECT_EQ(list.find(absent), std::string::npos) << absent << " in " << list;
  EXPECT_NE(list.find("\"n8\""), std::string::npos) << "ten at most, the newest" << list;
  EXPECT_FALSE(offer.record(R"({"file":"start","id":1})")) << "the receiver's";
}

TEST_F(FileOfferTest, SendsPiecesNoFurtherAheadThanTheWindow) {
  std::string data;
  // Six full pieces and one of 5 bytes, seven in all, so the window closes more than once before
  // the end.
  for (std::size_t i = 0; i < 6 * filePieceBytes + 5; ++i) data += static_cast<char>(i * 13 % 256);
  put("video.mp4", data, 1);
  ASSERT_EQ(offer.record(R"({"file":"fetch","id":4,"name":"video.mp4"})"), std::optional<bool>(true));
  const std::string piece = std::to_string(filePieceBytes);
  std::vector<std::string> first = {R"({"file":"offer","id":4,"name":"video.mp4","size":)" + std::to_string(data.size()) + "}"};
  for (int i = 0; i < 4; ++i) first.push_back("piece 4 " + std::to_string(i * filePieceBytes) + " " + piece);
  EXPECT_EQ(out.sent, first);
  // True says that the record was the offer's to handle, not that the fetch was accepted; the
  // refusal goes out as a record.
  EXPECT_EQ(offer.record(R"({"file":"fetch","id":5,"name":"video.mp4"})"), std::optional<bool>(true));
  EXPECT_EQ(out.sent.back(), R"({"file":"error","id":5,"error":"busy"})");
  out.sent.clear();
  // Each acknowledgement lets as much more go; a stale one does nothing.
  offer.record(R"({"file":"have","id":3,"bytes":999999})");
  EXPECT_TRUE(out.sent.empty());
  offer.record(R"({"file":"have","id":4,"bytes":)" + piece + "}");
  EXPECT_EQ(out.sent, std::vector<std::string>{"piece 4 " + std::to_string(4 * filePieceBytes) + " " + piece});
  // Three pieces acknowledged and a window of four let seven go. `sent` still holds piece 4 from
  // the step before, so pieces 5 and 6 and the closing record make four entries. The closing
  // record follows the last piece without waiting for it to be acknowledged.
  offer.record(R"({"file":"have","id":4,"bytes":)" + std::to_string(3 * filePieceBytes) + "}");
  ASSERT_EQ(out.sent.size(), 4u);
  EXPECT_EQ(out.sent[2], "piece 4 " + std::to_string(6 * filePieceBytes) + " 5");
  EXPECT_EQ(out.sent[3], R"({"file":"sent","id":4,"sha256":")" + sha256Hex(data) + "\"}");
  EXPECT_TRUE(out.data == data);
}

TEST_F(FileOfferTest, OnlyANameOfTheFolderItself) {
  put("a.txt", "a", 1);
  // A real file just outside the folder, so "../secret" and the link would both reach something if
  // they were followed. They get the same "missing" as a name that doesn't exist.
  std::ofstream(root_ / "secret") << "s";
  fs::create_symlink(root_ / "secret", dir_ / "link");
  for (const char* name : {"../secret", "/etc/passwd", "link", "missing", "", ".", "a.txt/"}) {
    out.sent.clear();
    offer.record(std::string(R"({"file":"fetch","id":1,"name":)") + "\"" + name + "\"}");
    EXPECT_EQ(out.sent, std::vector<std::string>{R"({"file":"error","id":1,"error":"missing"})"}) << name;
  }
  out.sent.clear();
  offer.record(R"({"file":"fetch","id":2,"name":"a.txt"})");
  ASSERT_EQ(out.sent.size(), 3u) << "the offer, its one piece, and its end";
  EXPECT_TRUE(out.sent[2].starts_with(R"({"file":"sent","id":2,)"));

  // Stopped midway: nothing more goes, and the next may start.
  put("big.bin", std::string(8 * filePieceBytes, 'b'), 1);
  offer.record(R"({"file":"fetch","id":3,"name":"big.bin"})");
  offer.record(R"({"file":"stop","id":3})");
  out.sent.clear();
  // Four of the eight pieces went out with the fetch. Without the stop, this acknowledgement would
  // let the other four go.
  offer.record(R"({"file":"have","id":3,"bytes":)" + std::to_string(4 * filePieceBytes) + "}");
  EXPECT_TRUE(out.sent.empty());
  offer.record(R"({"file":"fetch","id":4,"name":"a.txt"})");
  EXPECT_EQ(out.sent.size(), 3u);
}

}  // namespace
}  // namespace kovi
