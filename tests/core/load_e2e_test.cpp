// The real program under a stranger's load on loopback: idle connections and
// connections stuck halfway through a 60 KB header, from one address and
// from several, while the phone's paired WebSocket and a newcomer's
// "/health" are still served, and threads and memory stay bounded.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <thread>

#include "control/control_env.hpp"
#include "http_client.hpp"
#include "kovi_process.hpp"

namespace kovi::test {
namespace {

using namespace std::chrono_literals;

long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

TEST(Load, StrangersCannotLockThePhoneOut) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);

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

}  // namespace
}  // namespace kovi::test
