// Who gives way when a newcomer meets a bound.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/connections.hpp"

namespace kovi {
namespace {

// A socket pair standing in for one connection: the table shuts `server`
// down; the peer end sees the end of the stream.
struct Conn {
  int server = -1, peer = -1;
  Conn() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) server = fds[0], peer = fds[1];
  }
  ~Conn() {
    ::close(server);
    ::close(peer);
  }
  bool shutDown() const {
    pollfd p{peer, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 0) == 1 && ::recv(peer, &c, 1, MSG_DONTWAIT) == 0;
  }
};

const auto a = boost::asio::ip::make_address("192.168.1.20");
const auto b = boost::asio::ip::make_address("192.168.1.21");
const auto c = boost::asio::ip::make_address("192.168.1.22");

TEST(ConnectionTable, PerPeerBoundEvictsThatPeersLongestWaiting) {
  ConnectionTable table(10, 3);
  Conn conns[5];
  auto first = table.admit(a, conns[0].server);
  auto second = table.admit(a, conns[1].server);
  auto third = table.admit(a, conns[2].server);
  ASSERT_TRUE(first && second && third);
  table.busy(*first);
  table.takenOver(*third);
  // The only waiting one of a goes; b is not touched.
  std::optional<uint64_t> evicted;
  auto fromB = table.admit(b, conns[3].server, &evicted);
  EXPECT_FALSE(evicted);
  auto fourth = table.admit(a, conns[4].server, &evicted);
  ASSERT_TRUE(fromB && fourth);
  EXPECT_EQ(evicted, second);
  EXPECT_TRUE(conns[1].shutDown());
  EXPECT_FALSE(conns[0].shutDown());
  EXPECT_FALSE(conns[2].shutDown());
  EXPECT_FALSE(conns[3].shutDown());
  EXPECT_EQ(table.size(), 4u);
  // Busy and taken over never give way: a newcomer is turned away instead.
  table.busy(*fourth);
  Conn late;
  EXPECT_FALSE(table.admit(a, late.server));
  // The evicted entry's own removal does not count it twice.
  table.remove(*second);
  EXPECT_EQ(table.size(), 4u);
  table.remove(*first);
  EXPECT_TRUE(table.admit(a, late.server));
}

TEST(ConnectionTable, TotalBoundEvictsFromTheBusiestAddress) {
  ConnectionTable table(5, 4);
  Conn conns[6];
  std::vector<uint64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(*table.admit(i < 2 ? a : b, conns[i].server));
  // b holds three waiting connections, a two: b's longest waiting goes,
  // although a's are older.
  table.busy(ids[2]);
  table.waiting(ids[2]);  // waiting afresh after a reply: now b's newest
  std::optional<uint64_t> evicted;
  ASSERT_TRUE(table.admit(c, conns[5].server, &evicted));
  EXPECT_EQ(evicted, ids[3]);
  EXPECT_TRUE(conns[3].shutDown());
  for (int i : {0, 1, 2, 4, 5}) EXPECT_FALSE(conns[i].shutDown()) << i;
  EXPECT_EQ(table.size(), 5u);
  // b's connections stop waiting (one busy, one taken over, one gone):
  // a now holds the most waiting ones and gives way next, oldest first.
  table.busy(ids[2]);
  table.takenOver(ids[4]);
  table.remove(ids[3]);
  Conn late;
  ASSERT_TRUE(table.admit(c, late.server, &evicted));
  EXPECT_EQ(evicted, ids[0]);
}

}  // namespace
}  // namespace kovi
