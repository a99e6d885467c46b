// Remembered phones against the real program: a phone remembered in a
// session with the token comes back after a restart (a new token) with its
// key, gets the current token inside, and acts; a wrong key, an unknown id
// and too many attempts are refused with nothing run; `--forget-phones`
// refuses it at once, its open session too; a damaged file is set aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "secure_page.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// As the program counts them: five failures a minute per address.
constexpr size_t phoneAttemptsLimit = 5;

struct Remembered {
  std::string id;
  secure::Key key{};
};

class Phones : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovi-phones-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    state_ = tmpl;
    file_ = state_ + "/kovi/devices.json";
  }
  void TearDown() override {
    kovi_.reset();
    fs::remove_all(state_);
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"PATH", "/nonexistent"}, {"XDG_STATE_HOME", state_}, {"KOVI_UPDATE_URL", "http://127.0.0.1:9/none"}};
  }
  void start() {
    kovi_.reset();
    kovi_ = std::make_unique<KoviProcess>(ProcessOptions{.env = env()});
    ASSERT_TRUE(kovi_->waitReady()) << kovi_->err();
    token_ = fetchPairingToken();
  }

  // A phone remembered through a session with the token.
  Remembered remember(const std::string& name) {
    Page page;
    EXPECT_TRUE(page.pair(token_));
    page.sendRecord(R"({"action":"remember_phone","name":")" + name + R"(","t":0})");
    const std::string reply = page.receiveJson();
    // {"phone":{"id":"<11>","key":"<64 hex>","name":…}}
    const std::string head = R"({"phone":{"id":")";
    Remembered r;
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + 11 + 9 + 64 ||
        reply.compare(head.size() + 11, 9, R"(","key":")") != 0) {
      ADD_FAILURE() << reply;
      return r;
    }
    r.id = reply.substr(head.size(), 11);
    const std::string hex = reply.substr(head.size() + 20, 64);
    for (size_t i = 0; i < 32; ++i) r.key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return r;
  }

  // Upgrades naming the phone's id and runs the handshake with `key`; the
  // close code when the program refused instead of answering.
  struct Attempt {
    std::unique_ptr<Page> page;
    bool open = false;
    int closeCode = 0;
  };
  Attempt attempt(const std::string& id, const secure::Key& key, const std::string& from = "") {
    Attempt a{std::make_unique<Page>("127.0.0.1", from)};
    Page& p = *a.page;
    p.c.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Protocol: kovi-nnpsk0, kovi-phone." + id + "\r\n\r\n");
    EXPECT_EQ(p.c.read(secureReply.size()), secureReply);
    secure::Handshake hs(secure::Handshake::Role::initiator, secure::pskFromPhoneKey(key), secure::phonePrologue(id));
    p.sendFrame(wsFrameBytes(0x82, *hs.write()));
    ServerFrame f = readServerFrame(p.c);
    if (f.first == 0x88 && f.payload.size() >= 2)
      a.closeCode = static_cast<uint8_t>(f.payload[0]) << 8 | static_cast<uint8_t>(f.payload[1]);
    if (f.first == 0x82 && hs.read(f.payload)) {
      p.t = hs.split();
      a.open = p.t.has_value();
    }
    return a;
  }

  std::string state_, file_, token_;
  std::unique_ptr<KoviProcess> kovi_;
};

TEST_F(Phones, ARememberedPhoneComesBackAfterARestartWithItsKeyAndNothingElseDoes) {
  start();
  ASSERT_TRUE(kovi_->waitForOutput("Running \u2014 Ctrl+C to stop.")) << kovi_->out();
  EXPECT_EQ(kovi_->out().find("remembered phone"), std::string::npos) << kovi_->out();
  Remembered phone = remember("Pixel 7");
  ASSERT_FALSE(phone.id.empty());
  ASSERT_TRUE(kovi_->waitForOutput("[info] phone remembered: Pixel 7 from 127.0.0.1\n")) << kovi_->out();
  struct stat st{};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string oldToken = token_;
  start();
  ASSERT_NE(token_, oldToken);
  ASSERT_TRUE(kovi_->waitForOutput("[info] 1 remembered phone (kovi --forget-phones forgets them)")) << kovi_->out();
  // The old token opens nothing.
  Page stale;
  EXPECT_FALSE(stale.pair(oldToken));

  // Wrong keys and unknown ids: refused as a wrong token is, nothing run.
  secure::Key wrong = phone.key;
  wrong[31] ^= 1;
  EXPECT_EQ(attempt(phone.id, wrong).closeCode, 4403);
  std::string unknown = phone.id;
  unknown[0] = unknown[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(attempt(unknown, phone.key).closeCode, 4403);
  EXPECT_EQ(attempt("not-an-id", phone.key).closeCode, 4403);

  // The right key: a session like the token's, the current token inside first.
  Attempt back = attempt(phone.id, phone.key);
  ASSERT_TRUE(back.open) << back.closeCode;
  back.page->sendRecord(R"({"action":"key","key":"vol_up","t":1})");
  EXPECT_EQ(back.page->receiveJson(), R"({"token":")" + token_ + R"("})");
  EXPECT_EQ(back.page->receiveJson(), R"({"ack":"key"})");
  ASSERT_TRUE(kovi_->waitForOutput("[info] remembered phone Pixel 7 from 127.0.0.1\n")) << kovi_->out();
  ASSERT_TRUE(kovi_->waitForOutput("[sim] xdotool key XF86AudioRaiseVolume")) << kovi_->out();
  back.page->sendRecord(R"({"get":"phones","t":2})");
  const std::string list = back.page->receiveJson();
  EXPECT_EQ(list.rfind(R"({"phones":[{"id":")" + phone.id + R"(","name":"Pixel 7","added":)", 0), 0u) << list;
  EXPECT_NE(list.find(R"(,"address":"127.0.0.1","self":true}]})"), std::string::npos) << list;
  // The refused ones ran nothing: one key press in all.
  const std::string out = kovi_->out();
  EXPECT_EQ(out.find("[sim]"), out.rfind("[sim]")) << out;
  EXPECT_EQ(out.find("[info] remembered phone Pixel 7"), out.rfind("[info] remembered phone Pixel 7")) << out;
}

TEST_F(Phones, AttemptsWithAnIdAreLimitedPerAddress) {
  start();
  Remembered phone = remember("Pixel 7");
  secure::Key wrong{};
  for (size_t i = 0; i < phoneAttemptsLimit; ++i) EXPECT_EQ(attempt(phone.id, wrong, "127.0.0.21").closeCode, 4403);
  // Past the limit even the right key is not heard from that address.
  EXPECT_EQ(attempt(phone.id, phone.key, "127.0.0.21").closeCode, 4429);
  EXPECT_TRUE(attempt(phone.id, phone.key, "127.0.0.22").open);
}

TEST_F(Phones, ForgettingFromTheCommandLineRefusesThePhoneAndEndsItsSession) {
  start();
  Remembered phone = remember("Pixel 7");
  Attempt open = attempt(phone.id, phone.key);
  ASSERT_TRUE(open.open);
  open.page->sendRecord(R"({"get":"devices","t":0})");
  EXPECT_EQ(open.page->receiveJson().rfind(R"({"token":")", 0), 0u);
  EXPECT_EQ(open.page->receiveJson().rfind(R"({"devices":1,)", 0), 0u);

  RunResult r = runProgram({koviBinary(), "--forget-phones"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[info] forgot 1 remembered phone; a running kovi refuses them from now on\n");
  EXPECT_FALSE(fs::exists(file_));
  // The open session ends at its next question; a new one is refused.
  open.page->sendRecord(R"({"get":"devices","t":1})");
  EXPECT_TRUE(closedByProgram(open.page->c));
  EXPECT_EQ(attempt(phone.id, phone.key).closeCode, 4403);

  RunResult help = runProgram({koviBinary(), "--help"}, env());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  --forget-phones "), std::string::npos) << help.out;
}

TEST_F(Phones, ADamagedOrForeignFileIsSetAsideWithAWarning) {
  fs::create_directories(state_ + "/kovi");
  const std::string key(64, 'a');
  const std::string phone = R"({"id":"AAAAAAAAAAA","name":"Pixel 7","key":")" + key +
                            R"(","added":1,"lastSeen":2,"address":"127.0.0.1"})";
  const std::string files[] = {
      // Another user's file, copied here whole.
      R"({"version":1,"user":)" + std::to_string(::getuid() + 1) + R"(,"phones":[)" + phone + "]}",
      // Cut short.
      R"({"version":1,"user":)" + std::to_string(::getuid()) + R"(,"phones":[)" + phone.substr(0, 40),
  };
  secure::Key aKey;
  aKey.fill(0xaa);
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    std::ofstream(file_) << text;
    ::chmod(file_.c_str(), 0600);
    start();
    // Nothing of a set-aside file is remembered, so the start says nothing of phones.
    ASSERT_TRUE(kovi_->waitForOutput("Running \u2014 Ctrl+C to stop.")) << kovi_->out();
    EXPECT_EQ(kovi_->out().find("remembered phone"), std::string::npos) << kovi_->out();
    EXPECT_NE(kovi_->err().find("[warn] remembered phones: " + file_), std::string::npos) << kovi_->err();
    EXPECT_NE(kovi_->err().find("set aside as " + file_ + ".set-aside"), std::string::npos) << kovi_->err();
    EXPECT_EQ(readAll(file_ + ".set-aside"), text);
    EXPECT_EQ(attempt("AAAAAAAAAAA", aKey).closeCode, 4403);
  }
}

}  // namespace
}  // namespace kovi::test
