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

TEST(ConnectionTable, PerPeerBoundEvictsWaitingThenLongestBusyThenQuietestTaken) {
  ConnectionTable table(10, 3);
  Conn conns[7];
  auto first = table.admit(a, conns[0].server);
  auto second = table.admit(a, conns[1].server);
  auto third = table.admit(a, conns[2].server);
  ASSERT_TRUE(first && second && third);
  table.busy(*first);
  table.takenOver(*third);
  // The only waiting one of a goes, not the older busy one nor the
  // taken-over one; b is not touched.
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
  // With none of a waiting, the one busy longest (a body trickled in) goes
  // before the taken-over one.
  table.busy(*fourth);
  auto fifth = table.admit(a, conns[5].server, &evicted);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(evicted, first);
  EXPECT_TRUE(conns[0].shutDown());
  table.takenOver(*fifth);
  auto sixth = table.admit(a, conns[6].server, &evicted);
  ASSERT_TRUE(sixth);
  EXPECT_EQ(evicted, fourth);
  EXPECT_FALSE(conns[2].shutDown());
  EXPECT_FALSE(conns[5].shutDown());
  // The evicted entries' own removal does not count them twice.
  table.remove(*second);
  table.remove(*first);
  table.remove(*fourth);
  EXPECT_EQ(table.size(), 4u);
}

TEST(ConnectionTable, AFloodGivesWayBeforeThePhoneAndNeverTakesTheLaptopsOwnPlaces) {
  // Six places, two of them kept for the laptop itself.
  ConnectionTable table(6, 4, 2);
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  Conn conns[9];
  // The phone's WebSocket and a kept-alive connection between requests; a
  // stranger's two slow bodies.
  auto ws = table.admit(a, conns[0].server);
  auto kept = table.admit(a, conns[1].server);
  auto slow1 = table.admit(b, conns[2].server);
  auto slow2 = table.admit(b, conns[3].server);
  ASSERT_TRUE(ws && kept && slow1 && slow2);
  table.takenOver(*ws);
  table.busy(*slow1);
  table.busy(*slow2);
  // At the bound for the network, the stranger holds the most: its slow
  // body busy longest goes, not the phone's waiting connection.
  std::optional<uint64_t> evicted;
  ASSERT_TRUE(table.admit(c, conns[4].server, &evicted));
  EXPECT_EQ(evicted, slow1);
  // The laptop's own peers find their kept places without evicting anyone.
  auto health1 = table.admit(loopback, conns[5].server, &evicted);
  EXPECT_FALSE(evicted);
  auto health2 = table.admit(loopback, conns[6].server, &evicted);
  EXPECT_FALSE(evicted);
  ASSERT_TRUE(health1 && health2);
  // A stranger's newcomer makes room among the network's connections only,
  // though the laptop's address now holds as many as any.
  ASSERT_TRUE(table.admit(b, conns[7].server, &evicted));
  ASSERT_TRUE(evicted);
  EXPECT_NE(evicted, health1);
  EXPECT_NE(evicted, health2);
  EXPECT_NE(evicted, ws);
  // Once only taken-over connections are left to the network, a stranger is
  // turned away.
  ConnectionTable full(2, 4, 1);
  auto only = full.admit(a, conns[8].server);
  ASSERT_TRUE(only);
  full.takenOver(*only);
  EXPECT_FALSE(full.admit(b, conns[8].server));
  EXPECT_TRUE(full.admit(loopback, conns[8].server));
}

TEST(ConnectionTable, TakenOverGiveWayHeardFromLongestAgoOnlyToTheirOwnAddress) {
  ConnectionTable table(4, 3);
  Conn conns[6];
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(*table.admit(a, conns[i].server));
    table.takenOver(ids.back());
  }
  table.heard(ids[0]);  // the oldest has spoken since; the middle one is now the quietest
  std::optional<uint64_t> evicted;
  ASSERT_TRUE(table.admit(b, conns[3].server, &evicted));
  EXPECT_FALSE(evicted);
  // At the total bound only waiting connections give way: b's own.
  ASSERT_TRUE(table.admit(c, conns[4].server, &evicted));
  EXPECT_EQ(evicted, ids.back() + 1);
  // At a's bound, its quietest.
  ASSERT_TRUE(table.admit(a, conns[5].server, &evicted));
  EXPECT_EQ(evicted, ids[1]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(conns[i].shutDown(), i == 1 || i == 3) << i;
}

TEST(ConnectionTable, ALeaseEndsItsEntryOnceAndThenNothingShutsItsDescriptor) {
  ConnectionTable table(10, 2);
  Conn conns[4];
  auto first = table.admit(a, conns[0].server);
  ASSERT_TRUE(first);
  table.takenOver(*first);
  {
    ConnectionLease lease(table, *first);
    ConnectionLease moved = std::move(lease);
    moved.heard();
    EXPECT_EQ(table.size(), 1u);  // the moved-from one ended nothing
  }
  EXPECT_EQ(table.size(), 0u);
  // The descriptor's number may be another connection's by now: evictions
  // at a's bound never reach it.
  std::optional<uint64_t> evicted;
  ASSERT_TRUE(table.admit(a, conns[1].server));
  ASSERT_TRUE(table.admit(a, conns[2].server));
  ASSERT_TRUE(table.admit(a, conns[3].server, &evicted));
  EXPECT_TRUE(evicted);
  EXPECT_TRUE(conns[1].shutDown());
  EXPECT_FALSE(conns[0].shutDown());
}

}  // namespace
}  // namespace kovi
