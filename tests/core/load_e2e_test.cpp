// The real program under a stranger's load on loopback: idle connections and
// connections stuck halfway through a 60 KB header, from one address and
// from several, while the phone's paired WebSocket and a newcomer's
// "/health" are still served, and threads and memory stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "control_env.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"
#include "process_status.hpp"
#include "slow_bodies.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

TEST(Load, StrangersCannotLockThePhoneOut) {
  ASSERT_TRUE(raiseDescriptorLimit());
  KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();
  const std::string token = fetchPairingToken();
  ASSERT_EQ(token.size(), 22u);

  Connection phone("127.0.0.1", 8765, "127.0.0.50");
  phone.send(upgradeRequest(token));
  ASSERT_EQ(phone.readReply(true).status, 101);
  auto acknowledged = [&] {
    phone.send(wsFrameBytes(0x81, R"({"action":"key","key":"vol_up"})"));
    return phone.read(15, 5s) == bytesOf({0x81, 0x0D}) + R"({"ack":"key"})";
  };
  ASSERT_TRUE(acknowledged());
  const long threadsBefore = statusField(kovi.pid(), "Threads");
  const long rssBefore = statusField(kovi.pid(), "VmRSS");

  // 1,500 attempts from one stranger's address, a third of them sending
  // most of a header limit's worth and stopping; 100 more from each of ten
  // other addresses.
  const std::string halfHeader = "GET /health HTTP/1.1\r\nX-Pad: " + std::string(60 * 1024, 'a');
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 1500; ++i) {
    held.push_back(std::make_unique<Connection>("127.0.0.1", 8765, "127.0.0.2"));
    if (i % 3 == 0) held.back()->send(halfHeader);
  }
  for (int a = 3; a < 13; ++a)
    for (int i = 0; i < 100; ++i)
      held.push_back(std::make_unique<Connection>("127.0.0.1", 8765, "127.0.0." + std::to_string(a)));

  // The supervisor's health check and a phone that was not yet connected.
  for (const char* from : {"127.0.0.1", "127.0.0.77"}) {
    Connection newcomer("127.0.0.1", 8765, from);
    newcomer.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer.readReply(false, 5s).status, 200) << from;
  }
  EXPECT_TRUE(acknowledged());

  // Only a connection that sent something holds a thread: here the half
  // headers of one address, at most its 32, once the evicted ones ended.
  const long threadBound = threadsBefore + 32;
  long threads = statusField(kovi.pid(), "Threads");
  for (int i = 0; i < 100 && threads > threadBound; ++i) {
    std::this_thread::sleep_for(50ms);
    threads = statusField(kovi.pid(), "Threads");
  }
  const long rss = statusField(kovi.pid(), "VmRSS");
  RecordProperty("threads", std::to_string(threads));
  RecordProperty("rss_growth_kib", std::to_string(rss - rssBefore));
  EXPECT_LE(threads, threadBound);
  // 32 threads, 256 connections' buffers and half headers: about 60 MB
  // under AddressSanitizer (150 MB when each connection held a thread).
  EXPECT_LT(rss - rssBefore, 128 * 1024) << "KiB";
}

TEST(Load, SlowBodiesFromManyAddressesLockNobodyOut) {
  ASSERT_TRUE(raiseDescriptorLimit());
  KoviProcess kovi(ProcessOptions{.env = {{"PATH", "/nonexistent"}}});
  ASSERT_TRUE(kovi.waitReady()) << kovi.err();

  // From 8 addresses, 32 connections each (the per-address bound, 256 in
  // all: every place) send slow bodies. The phone's kept-alive connection
  // asks "/health" meanwhile.
  SlowBodies flood(8, 32);
  Connection phone("127.0.0.1", 8765, "127.0.0.50");

  // A newcomer each second for 8 s: past the body deadline (6.5 s here),
  // so also while the strangers hold the places they came back to.
  std::vector<int> newcomers;
  std::vector<std::chrono::milliseconds> took;
  for (int round = 0; round < 8; ++round) {
    auto start = std::chrono::steady_clock::now();
    Connection newcomer("127.0.0.1", 8765, "127.0.0." + std::to_string(100 + round));
    newcomer.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    newcomers.push_back(newcomer.readReply(false, 5s).status);
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    phone.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(phone.readReply(false, 5s).status, 200) << round;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(newcomers, std::vector<int>(8, 200));
  auto slowest = *std::max_element(took.begin(), took.end());
  RecordProperty("slowest_newcomer_ms", std::to_string(slowest.count()));
  // Each slow body ended at its deadline (6.5 s for its declared length)
  // and came back; only 8 gave way to the newcomers.
  EXPECT_GE(flood.reopened(), 200);
}

}  // namespace
}  // namespace kovi::test
