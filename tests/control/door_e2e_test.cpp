// Strangers who never prove the token hold what they can of the real
// program's connections: from eight addresses on the Wi-Fi (a second network
// namespace behind a veth pair), sockets that ask for the secure session and
// then only answer pings, and sockets that send half of a 1 MiB frame; from
// another account on the laptop, kept-alive connections from eight loopback
// addresses. Meanwhile a phone's new session and the supervisor's "/health"
// must get through every time, and memory must stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "secure_page.hpp"
#include "support/peer_network.hpp"
#include "support/process_status.hpp"
#include "support/test_account.hpp"
#include "support/wait.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

constexpr char hostAddr[] = "10.216.0.1", peerAddr[] = "10.216.0.2";

std::string holderBinary() {
  const char* p = std::getenv("KOVI_DOOR_HOLDER");
  return p ? p : "";
}

std::string ipTool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (std::filesystem::exists(p)) return p;
  return "ip";
}

// A holder's last "open N ended M tried T" line.
struct Held {
  long open = -1, ended = -1, tried = -1;
};
Held lastCount(const KoviProcess& holder) {
  Held h;
  std::istringstream in(holder.out());
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string a, b, c;
    Held now;
    if (words >> a >> now.open >> b >> now.ended >> c >> now.tried && a == "open") h = now;
  }
  return h;
}

// How many lines a holder has printed: one every 200 ms.
long reportsOf(const KoviProcess& holder) {
  std::string out = holder.out();
  return std::count(out.begin(), out.end(), '\n');
}

// The held count a "keep" holder printed; -1 before it has.
long heldCount(const KoviProcess& holder) {
  std::string out = holder.out();
  auto at = out.find("held ");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 5));
}

// A phone that was not connected yet: its session opens and answers.
bool newSession(const PeerNetwork& net, const std::string& token) {
  bool ok = false;
  net.inPeer([&] {
    Page page(hostAddr);
    if (!page.pair(token)) return;
    page.sendRecord(R"({"get":"devices"})");
    ok = page.receiveJson().starts_with(R"({"devices":)");
  });
  return ok;
}

TEST(Door, StrangersOnTheWifiHoldNoPlaceFromThePhone) {
  if (!ownNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own for the link (root)";
  ASSERT_TRUE(raiseDescriptorLimit());
  ASSERT_FALSE(holderBinary().empty());
  PeerNetwork net(hostAddr, peerAddr);
  ASSERT_TRUE(net.ok()) << net.error();
  // Eight addresses hold sockets that wait; eight more send big frames.
  std::vector<std::string> strangers, senders;
  for (int i = 11; i <= 26; ++i) {
    (i <= 18 ? strangers : senders).push_back("10.216.0." + std::to_string(i));
    RunResult r = runProgram({ipTool(), "-n", net.name(), "addr", "add", "10.216.0." + std::to_string(i) + "/24",
                              "dev", net.peerInterface()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Under AddressSanitizer, freed memory waits in its quarantine (256 MB)
  // and never shows going back: a small one here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"},
                                          {"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                                               ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  const std::string token = fetchPairingToken();
  ASSERT_EQ(token.size(), 22u);

  // A phone already in session before the strangers come.
  std::unique_ptr<Page> open;
  ASSERT_TRUE(net.inPeer([&] { open = std::make_unique<Page>(hostAddr); }));
  ASSERT_TRUE(open->pair(token));
  open->sendRecord(R"({"get":"devices"})");
  ASSERT_EQ(open->receiveJson(), R"({"devices":1,"list":[{"address":"10.216.0.2","kind":"secure","self":true}]})");
  const long threadsBefore = statusField(kovi.pid(), "Threads");
  const long rssBefore = statusField(kovi.pid(), "VmRSS");

  // 248 sockets that answer pings (every place the network may hold), and
  // 64 half-sent 1 MiB frames, each back as soon as the program ends it.
  auto holder = [&](const std::string& mode, int per, const std::vector<std::string>& from) {
    std::vector<std::string> args{"netns", "exec", net.name(), holderBinary(), hostAddr, mode, std::to_string(per)};
    args.insert(args.end(), from.begin(), from.end());
    return std::make_unique<KoviProcess>(ProcessOptions{.args = args, .program = ipTool()});
  };
  auto pings = holder("ping", 31, strangers);
  ASSERT_TRUE(waitFor([&] { return lastCount(*pings).tried == 248; }, 60s)) << pings->err();
  auto frames = holder("frame", 8, senders);
  ASSERT_TRUE(waitFor([&] { return lastCount(*frames).tried == 64; }, 60s))
      << frames->err() << lastCount(*frames).open << " open, tried " << lastCount(*frames).tried;

  // A newcomer at each of the holder's reports (5 a second) for 30 of them:
  // longer than a stranger's socket may wait for its handshake.
  int rounds = 0, sessions = 0, healths = 0;
  long rssPeak = rssBefore;
  while (rounds < 30) {
    const auto seen = reportsOf(*pings);
    ASSERT_TRUE(waitFor([&] { return reportsOf(*pings) > seen; }));
    ++rounds;
    sessions += newSession(net, token);
    HttpReply h = get("/health");  // the supervisor's, as this user on the laptop
    healths += h.status == 200;
    rssPeak = std::max(rssPeak, statusField(kovi.pid(), "VmRSS"));
  }
  const Held strangerCount = lastCount(*pings);
  open->sendRecord(R"({"get":"devices"})");
  EXPECT_EQ(open->receiveJson(), R"({"devices":1,"list":[{"address":"10.216.0.2","kind":"secure","self":true}]})");
  pings.reset();
  frames.reset();
  // Once the strangers are gone, their threads end and what they held goes.
  EXPECT_TRUE(waitFor([&] { return statusField(kovi.pid(), "Threads") <= threadsBefore; }, 30s))
      << statusField(kovi.pid(), "Threads") << " threads, " << threadsBefore << " before";
  const long rssAfter = statusField(kovi.pid(), "VmRSS");

  RecordProperty("rounds", rounds);
  RecordProperty("sessions", sessions);
  RecordProperty("healths", healths);
  RecordProperty("stranger_sockets_ended", std::to_string(strangerCount.ended));
  RecordProperty("rss_before_kib", std::to_string(rssBefore));
  RecordProperty("rss_peak_kib", std::to_string(rssPeak));
  RecordProperty("rss_after_kib", std::to_string(rssAfter));
  std::printf("rounds %d sessions %d healths %d ended %ld rss before %ld peak %ld after %ld KiB\n", rounds,
              sessions, healths, strangerCount.ended, rssBefore, rssPeak, rssAfter);
  EXPECT_EQ(sessions, rounds);
  EXPECT_EQ(healths, rounds);
  // A stranger's socket holds a thread and a few KiB until its deadline;
  // no frame of theirs is read past the handshake's 48 bytes. Release:
  // 2.5 MB more at the peak, 1.5 MB after (8 and 4.7 MB when the strangers
  // held every place and no big frame got in; 233 MB and 109 MB when 248
  // half-sent 1 MiB frames did). AddressSanitizer keeps what each of the
  // 5,000 threads the strangers cost left behind: 41 to 68 MB, either.
#if defined(__SANITIZE_ADDRESS__)
  const long peakBound = 128 * 1024, afterBound = 128 * 1024;
#else
  const long peakBound = 8 * 1024, afterBound = 4 * 1024;
#endif
  EXPECT_LT(rssPeak - rssBefore, peakBound) << "KiB";
  EXPECT_LT(rssAfter - rssBefore, afterBound) << "KiB";
}

TEST(Door, AnotherAccountCannotTakeThePlacesKeptForTheProgramsUser) {
  ASSERT_TRUE(raiseDescriptorLimit());
  ASSERT_FALSE(holderBinary().empty());
  TestAccount account = openTestAccount("kovi-door");
  ASSERT_FALSE(account.dir.empty()) << "the kovitest account (scripts/setup-tests)";
  KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();

  // 32 kept-alive connections from each of 127.0.0.2-9 (the per-address
  // bound, 256 in all: every place), one after another.
  std::vector<std::string> argv{holderBinary(), "127.0.0.1", "keep", "32"};
  for (int i = 2; i <= 9; ++i) argv.push_back("127.0.0." + std::to_string(i));
  {
    KoviProcess other(asTestAccount(account, argv, {}));
    ASSERT_TRUE(waitFor([&] { return heldCount(other) >= 0; }, 60s)) << other.err();
    // It holds the network's share at most; 8 places stay for this user.
    const long held = heldCount(other);
    RecordProperty("other_account_held", std::to_string(held));
    EXPECT_LE(held, 248);
    EXPECT_GE(held, 240);
    // This user's supervisor check, and as many more connections of its own
    // as are kept, are all answered.
    std::vector<std::unique_ptr<Connection>> mine;
    for (int i = 0; i < 8; ++i) {
      mine.push_back(std::make_unique<Connection>());
      mine.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(mine.back()->readReply().status, 200) << i;
    }
  }
  // The same account's sockets that ask for the secure session and answer
  // pings, 256 of them: this user's health check gets through at each of
  // the holder's reports, 18 times.
  argv[2] = "ping";
  KoviProcess other(asTestAccount(account, argv, {}));
  ASSERT_TRUE(waitFor([&] { return lastCount(other).tried == 256; }, 60s)) << other.err();
  int healths = 0;
  for (int i = 0; i < 18; ++i) {
    const auto seen = reportsOf(other);
    ASSERT_TRUE(waitFor([&] { return reportsOf(other) > seen; }));
    healths += get("/health").status == 200;
  }
  RecordProperty("healths_of_18", healths);
  EXPECT_EQ(healths, 18);
  std::error_code ec;
  std::filesystem::remove_all(account.dir, ec);
}

}  // namespace
}  // namespace kovi::test
