// The remembered phones' file: its reader on damaged input, the store's
// file on disk (mode, atomic replacement, links, foreign files), and the
// book's bounds, forgetting and attempt limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/phone_file.hpp"
#include "control/phone_store.hpp"
#include "control/phones.hpp"

namespace kovi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same user number as the literal 1000 in entry() and in the cases below. If the two drifted
// apart, those texts would be refused as notOurs before the fault under test could show.
constexpr std::uint32_t uid = 1000;

// The key is 32 bytes of 0xab. `seen` is a parameter because the tests need phones that differ in
// when they were last used.
RememberedPhone phone(std::string id, std::int64_t seen = 100) {
  RememberedPhone p;
  p.id = std::move(id);
  p.name = "Android phone";
  p.key.fill(0xab);
  p.added = 50;
  p.lastSeen = seen;
  p.address = "192.168.1.23";
  return p;
}

// Takes zero or more phone objects already joined by commas and wraps them in an otherwise valid
// file, so a refusal comes from the phones and not from the envelope.
std::string entry(std::string_view fields) { return std::string("{\"version\":1,\"user\":1000,\"phones\":[") + std::string(fields) + "]}"; }
// 64 hex digits stand for a 32-byte key, here each byte 0xaa.
const std::string goodKey(64, 'a');
// The table of broken fields further down finds its targets by searching this exact text, so a
// change of spacing, order or value here must be made there too.
std::string goodPhone(std::string_view id = "AAAAAAAAAAA") {
  return "{\"id\":\"" + std::string(id) + "\",\"name\":\"Pixel 7\",\"key\":\"" + goodKey +
         "\",\"added\":1,\"lastSeen\":2,\"address\":\"10.0.0.2\"}";
}

TEST(PhonesFile, WhatItWritesItReadsBack) {
  // The second phone has `-` and `_` in its id and was last seen at 7, before its `added` of 50:
  // the reader does not insist on the order of the two times.
  std::vector<RememberedPhone> phones{phone("AAAAAAAAAAA"), phone("b-_9zzzzzzz", 7)};
  phones[1].name = "Rosa’s iPhone";
  phones[1].address = "fe80::1";
  auto back = parsePhonesFile(phonesFileText(phones, uid), uid);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.phones, phones);
  auto none = parsePhonesFile(phonesFileText({}, uid), uid);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.phones.empty());
  EXPECT_TRUE(parsePhonesFile("", uid));
}

TEST(PhonesFile, AnyFaultRefusesTheWholeFile) {
  std::string many;
  // Seventeen is one more than the sixteen phones allowed. The ids are ten A's plus a letter from
  // 'a' to 'q', all different, so the fault is tooMany and not duplicate.
  for (int i = 0; i < 17; ++i) {
    std::string id = "AAAAAAAAAA" + std::string(1, static_cast<char>('a' + i));
    many += (i ? "," : "") + goodPhone(id);
  }
  // Each text is meant to meet exactly one fault. The last one, nothing but spaces, is not JSON
  // either, yet the answer is tooLong: the length counts first.
  const struct {
    std::string text;
    PhonesFileFault fault;
  } cases[] = {
      {"{", PhonesFileFault::notJson},
      {"[]", PhonesFileFault::badShape},
      {"{\"version\":2,\"user\":1000,\"phones\":[]}", PhonesFileFault::badShape},
      {"{\"version\":1,\"user\":1000}", PhonesFileFault::badShape},
      {"{\"version\":1,\"user\":1000,\"phones\":{}}", PhonesFileFault::badShape},
      {"{\"version\":1,\"user\":1000,\"phones\":[],\"more\":1}", PhonesFileFault::badShape},
      {"{\"version\":1,\"user\":\"1000\",\"phones\":[]}", PhonesFileFault::badShape},
      // Another user's file, copied here: its keys are not this user's to trust.
      {"{\"version\":1,\"user\":1001,\"phones\":[" + goodPhone() + "]}", PhonesFileFault::notOurs},
      // One good phone beside a bad one: none is trusted.
      {entry(goodPhone() + ",{}"), PhonesFileFault::badPhone},
      {entry(goodPhone() + "," + goodPhone()), PhonesFileFault::duplicate},
      {entry(many), PhonesFileFault::tooMany},
      {std::string(maxPhonesFileBytes + 1, ' '), PhonesFileFault::tooLong},
  };
  for (const auto& c : cases) {
    auto r = parsePhonesFile(c.text, uid);
    ASSERT_FALSE(r) << c.text.substr(0, 80);
    EXPECT_EQ(r.fault, c.fault) << c.text.substr(0, 80);
    // A refusal hands back no phones at all, not even the good ones read before the fault, so a
    // caller that overlooks the fault still gets no key.
    EXPECT_TRUE(r.phones.empty());
  }
  // Each field of an entry, broken one at a time.
  const std::pair<std::string, std::string> fields[] = {
      {"\"AAAAAAAAAAA\"", "\"AAAA\""},            // id too short
      {"\"AAAAAAAAAAA\"", "\"AAAAAAAAAA/\""},     // not the id alphabet
      {"\"Pixel 7\"", "\"\""},                     // empty name
      {"\"Pixel 7\"", "\"a\\u0007b\""},            // a control character
      {"\"Pixel 7\"", "\"" + std::string(49, 'n') + "\""},
      {"\"" + goodKey + "\"", "\"" + goodKey.substr(2) + "\""},       // 31 bytes
      {"\"" + goodKey + "\"", "\"" + std::string(64, 'A') + "\""},    // upper case
      {"\"" + goodKey + "\"", "\"" + std::string(63, 'a') + "g\""},
      {"\"added\":1", "\"added\":-1"},
      {"\"lastSeen\":2", "\"lastSeen\":2.5"},
      {"\"10.0.0.2\"", "\"10.0.0.2; rm\""},
      {"\"10.0.0.2\"", "7"},
      {",\"address\":\"10.0.0.2\"", ""},          // a field missing
      {",\"address\":\"10.0.0.2\"", ",\"address\":\"10.0.0.2\",\"x\":1"},  // one more
  };
  // Every round starts from a fresh good phone and changes one piece of it, so faults do not pile
  // up from round to round.
  for (const auto& [from, to] : fields) {
    std::string p = goodPhone();
    auto at = p.find(from);
    // Without this check a pattern that no longer matches goodPhone() would give replace() an
    // invalid position instead of a clear failure.
    ASSERT_NE(at, std::string::npos) << from;
    p.replace(at, from.size(), to);
    auto r = parsePhonesFile(entry(p), uid);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.fault, PhonesFileFault::badPhone) << p;
  }
}

TEST(PhonesFile, NamesFromAPageAreMadeValid) {
  // The spaces at both ends and the newline go, and the control character with the two spaces
  // after it becomes a single space.
  EXPECT_EQ(cleanPhoneName("  Pixel\x07  7 \n"), "Pixel 7");
  // Nothing is left once the control characters are gone, so a stock name steps in; the reader
  // would refuse an empty one.
  EXPECT_EQ(cleanPhoneName("\x01\x02"), "Phone");
  EXPECT_EQ(cleanPhoneName("ab\xff"), "ab");
  // The 50 ASCII letters alone exceed the limit, so the name is cut to exactly maxPhoneNameBytes
  // and must still count as valid.
  std::string longName = cleanPhoneName(std::string(30, 'x') + std::string(20, 'e') + "é");
  EXPECT_TRUE(validPhoneName(longName));
  EXPECT_EQ(longName.size(), maxPhoneNameBytes);
}

// Gives each test its own temporary folder. The two folders above devices.json do not exist at
// first, so save() has to create them unless the test has done so.
class PhoneStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kovi-phones-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "state" / "kovi" / "devices.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Files on disk belong to whoever runs the tests, hence the real user id here and not the fixed
  // one of the parser tests. Each call makes a new object on the same path, as a restart would.
  PhonesFile file() { return PhonesFile(path_, static_cast<std::uint32_t>(::getuid())); }
  // The mode is set by chmod after writing, because the mode of a newly created file depends on
  // the umask.
  void write(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
    ::chmod(path_.c_str(), mode);
  }
  // Sorted because a directory is listed in no particular order. Comparing the full list also
  // reveals stray files left by a save.
  std::vector<fs::path> entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(PhoneStore, WritesAPrivateFileInAPrivateFolderAndReplacesItWhole) {
  ::umask(022);
  PhonesFile f = file();
  EXPECT_TRUE(f.load().empty());  // no file yet
  ASSERT_TRUE(f.save({phone("AAAAAAAAAAA")}));
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // `st` was last filled for the folder, so the file is looked at again before its inode is kept.
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  const ino_t before = st.st_ino;
  ASSERT_TRUE(f.save({phone("AAAAAAAAAAA"), phone("BBBBBBBBBBB")}));
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // A new file renamed over the old, never the old one rewritten in place,
  // and no temporary file left beside it.
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(entries(), std::vector<fs::path>{"devices.json"});
  EXPECT_EQ(f.load().size(), 2u);
}

TEST_F(PhoneStore, NeverWritesThroughALink) {
  fs::create_directories(fs::path(path_).parent_path());
  const fs::path target = dir_ / "elsewhere";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, path_);
  PhonesFile f = file();
  EXPECT_TRUE(f.load().empty());  // a link is set aside, not read
  ASSERT_TRUE(f.save({phone("AAAAAAAAAAA")}));
  // Saving replaced the name devices.json and did not follow the link, so the file it pointed to
  // keeps its text.
  EXPECT_EQ(read(target), "keep");
  EXPECT_FALSE(fs::is_symlink(path_));
  // A linked folder is not written into either.
  fs::remove_all(fs::path(path_).parent_path());
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", fs::path(path_).parent_path());
  // Here the last folder of the path is the link. save() must report failure, and the empty target
  // shows that not even a temporary file was put there.
  EXPECT_FALSE(f.save({phone("AAAAAAAAAAA")}));
  EXPECT_TRUE(fs::is_empty(dir_ / "real"));
}

TEST_F(PhoneStore, ADamagedOrOpenOrForeignFileIsSetAsideNotTrusted) {
  const std::string good = phonesFileText({phone("AAAAAAAAAAA")}, static_cast<std::uint32_t>(::getuid()));
  const std::string foreign = phonesFileText({phone("AAAAAAAAAAA")}, static_cast<std::uint32_t>(::getuid()) + 1);
  // The cases are a text cut in half, a good text readable by others, a good text open to the
  // group, and a private file naming another user. The good text carries the real user id, so in
  // the middle two only the mode is at fault.
  const struct {
    std::string text;
    mode_t mode;
  } cases[] = {{good.substr(0, good.size() / 2), 0600}, {good, 0644}, {good, 0660}, {foreign, 0600}};
  for (const auto& c : cases) {
    write(c.text, c.mode);
    PhonesFile f = file();
    EXPECT_TRUE(f.load().empty()) << c.text << " " << c.mode;
    // The file is renamed with its content kept. From the second round on a set-aside file already
    // exists, and the new one takes its place, so there is still one entry.
    EXPECT_EQ(entries(), std::vector<fs::path>{"devices.json.set-aside"});
    EXPECT_EQ(read(fs::path(path_).parent_path() / "devices.json.set-aside"), c.text);
  }
  // The same good text with mode 0600 loads, which shows that the refusals above came from the one
  // thing changed.
  write(good);
  EXPECT_EQ(file().load().size(), 1u);
}

TEST_F(PhoneStore, TheBookKeepsSixteenDropsTheOldestUnusedAndEndsAForgottenSession) {
  // Stands in for the random source: the first call yields bytes 0, 1, 2…, the next 1, 2, 3…, so
  // the ids differ yet repeat from run to run. It is declared before the book, whose callback
  // refers to it.
  unsigned char counter = 0;
  PhoneBook book(file(), [&](unsigned char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(counter + i);
    ++counter;
    return true;
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) {
    auto made = book.remember("Phone", "10.0.0." + std::to_string(i), 1000 + i);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->dropped);
    ids.push_back(made->phone.id);
  }
  // The first one came back lately: the second is now the one unused longest.
  ASSERT_TRUE(book.cameBack(ids[0], "10.0.0.99", 5000));
  // Each counter goes up when the book ends that phone's session, through the callback given to
  // attach().
  int cutFirst = 0, cutSecond = 0;
  auto t1 = book.attach(ids[0], [&] { ++cutFirst; });
  book.attach(ids[1], [&] { ++cutSecond; });
  // The seventeenth phone pushes one out. ids[0] now counts as used at 5000, so ids[1] at 1001 is
  // the oldest, and its session is cut within this same call.
  auto made = book.remember("Newest", "10.0.0.17", 6000);
  ASSERT_TRUE(made && made->dropped);
  EXPECT_EQ(made->dropped->id, ids[1]);
  EXPECT_EQ(cutSecond, 1);
  EXPECT_EQ(book.list().size(), 16u);
  EXPECT_FALSE(book.keyOf(ids[1]));
  ASSERT_TRUE(book.keyOf(made->phone.id));
  EXPECT_EQ(*book.keyOf(made->phone.id), made->phone.key);
  EXPECT_FALSE(book.keyOf(""));
  EXPECT_FALSE(book.cameBack(ids[1], "10.0.0.1", 7000));

  ASSERT_TRUE(book.forget(ids[0]));
  EXPECT_EQ(cutFirst, 1);
  EXPECT_FALSE(book.forget(ids[0]));
  // The session was already cut by forget(), so this detaches a ticket whose phone is gone, as a
  // closing session would.
  book.detach(t1);
  // Sixteen were kept after the drop and one was forgotten, which leaves fifteen. The file is then
  // removed, not rewritten empty.
  EXPECT_EQ(book.forgetAll(), std::optional<std::size_t>(15));
  EXPECT_TRUE(book.list().empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(PhoneStore, AttemptsWithAnIdAreLimitedPerAddress) {
  PhoneBook book(file(), [](unsigned char*, std::size_t) { return true; });
  const auto a = boost::asio::ip::make_address("10.0.0.5");
  const auto b = boost::asio::ip::make_address("10.0.0.6");
  // The book is handed its times, so a whole window can pass without sleeping.
  const auto t = PhoneBook::Steady::time_point{} + 1h;
  // The failures fall at t, t+1s and so on. Asking alone does not use up an attempt, or the loop
  // would be refused before its end.
  for (std::size_t i = 0; i < phoneAttemptsPerWindow; ++i) {
    EXPECT_TRUE(book.attemptAllowed(a, t + std::chrono::seconds(i)));
    book.attemptFailed(a, t + std::chrono::seconds(i));
  }
  EXPECT_FALSE(book.attemptAllowed(a, t + 10s));
  EXPECT_TRUE(book.attemptAllowed(b, t + 10s));
  EXPECT_FALSE(book.attemptAllowed(a, t + phoneAttemptWindow - 1s));
  // A failure stops counting when it is exactly one window old. The one at t drops out here while
  // that at t+1s still counts, which frees a single attempt.
  EXPECT_TRUE(book.attemptAllowed(a, t + phoneAttemptWindow));  // the oldest aged out
}

TEST(PhonesFilePath, StateHomeElseHome) {
  EXPECT_EQ(phonesFilePath("/s", "/h"), "/s/kovi/devices.json");
  // A relative state home is ignored as if unset, so the file's place does not depend on the
  // folder the program was started in.
  EXPECT_EQ(phonesFilePath("relative", "/h"), "/h/.local/state/kovi/devices.json");
  EXPECT_EQ(phonesFilePath(nullptr, "/h"), "/h/.local/state/kovi/devices.json");
  EXPECT_EQ(phonesFilePath(nullptr, nullptr), std::nullopt);
}

}  // namespace
}  // namespace kovi
