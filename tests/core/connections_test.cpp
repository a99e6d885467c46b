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

TEST(ConnectionTable, AFloodGivesWayBeforeThePhone) {
  ConnectionTable table(5, 4, 1);
  Conn conns[5];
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
  for (int i = 0; i < 5; ++i) EXPECT_EQ(conns[i].shutDown(), i == 2) << i;
}

TEST(ConnectionTable, KeptPlacesGoToTheProgramsOwnUserAlone) {
  // Four places, two kept; the network's two hold proven sockets.
  ConnectionTable table(4, 4, 2);
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  const auto otherLoopback = boost::asio::ip::make_address("127.0.0.2");
  Conn conns[8];
  int asked = 0;
  auto owner = [&](bool own) {
    return [&asked, own] {
      ++asked;
      return own;
    };
  };
  auto waiting = table.admit(a, conns[0].server);
  auto ws = table.admit(b, conns[1].server);
  ASSERT_TRUE(waiting && ws);
  table.takenOver(*ws);
  // While a stranger's place can be had, a loopback newcomer takes it, and
  // nobody's socket is looked up.
  std::optional<uint64_t> evicted;
  auto local = table.admit(otherLoopback, conns[2].server, &evicted, owner(true));
  ASSERT_TRUE(local);
  EXPECT_EQ(evicted, waiting);
  EXPECT_EQ(asked, 0);
  table.takenOver(*local);
  // Nothing left to evict: another account on the laptop is turned away,
  // the program's own user gets the kept places, and then nobody.
  EXPECT_FALSE(table.admit(otherLoopback, conns[3].server, &evicted, owner(false)));
  EXPECT_FALSE(table.admit(c, conns[3].server, &evicted, owner(true)));  // not loopback: never asked
  EXPECT_EQ(asked, 1);
  auto kept1 = table.admit(loopback, conns[4].server, &evicted, owner(true));
  EXPECT_FALSE(evicted);
  auto kept2 = table.admit(otherLoopback, conns[5].server, &evicted, owner(true));
  EXPECT_FALSE(evicted);
  ASSERT_TRUE(kept1 && kept2);
  EXPECT_FALSE(table.admit(loopback, conns[6].server, &evicted, owner(true)));
  // A kept place waiting for its request is still nobody's to take.
  table.proven(*local);
  EXPECT_FALSE(table.admit(c, conns[7].server, &evicted));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(conns[i].shutDown(), i == 0) << i;
}

TEST(ConnectionTable, UnprovenSocketsAreAStrangersFewPerAddress) {
  ConnectionTable table(6, 6, 0, 2);
  Conn conns[9];
  std::vector<uint64_t> ids;
  auto unproven = [&](const boost::asio::ip::address& from, int i) {
    ids.push_back(*table.admit(from, conns[i].server));
    table.takenOver(ids.back());
    table.unproven(ids.back());
  };
  unproven(a, 0);
  unproven(a, 1);
  unproven(a, 2);  // over a's two: its oldest ends
  EXPECT_TRUE(conns[0].shutDown());
  EXPECT_FALSE(conns[1].shutDown());
  table.proven(ids[1]);
  // The total filled with taken-over sockets: a newcomer ends the unproven
  // one, never the proven ones.
  for (int i = 3; i < 7; ++i) table.takenOver(*table.admit(b, conns[i].server));
  std::optional<uint64_t> evicted;
  auto newcomer = table.admit(c, conns[7].server, &evicted);
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(evicted, ids[2]);
  ASSERT_TRUE(table.admit(c, conns[8].server, &evicted));
  EXPECT_EQ(evicted, newcomer);  // c's own waiting one: nothing else gives way
  for (int i = 0; i < 9; ++i) EXPECT_EQ(conns[i].shutDown(), i == 0 || i == 2 || i == 7) << i;
  // The evicted one's second removal, and unproven() on an ended one, do nothing.
  table.remove(ids[0]);
  table.unproven(ids[0]);
  EXPECT_EQ(table.size(), 6u);
}

TEST(ConnectionTable, ABurstEndsWhenAQuarterOfItsPeakIsLeft) {
  ConnectionTable table(200, 200);
  std::vector<uint64_t> ids;
  for (int i = 0; i < 80; ++i) ids.push_back(*table.admit(a, -1));
  std::vector<int> ends;
  for (int i = 0; i < 80; ++i)
    if (table.remove(ids[i])) ends.push_back(i);
  // 80 at the peak: the 60th removal leaves 20. A peak below 64 is no burst.
  EXPECT_EQ(ends, std::vector<int>{59});
  for (int i = 0; i < 63; ++i) ids[i] = *table.admit(a, -1);
  for (int i = 0; i < 63; ++i) EXPECT_FALSE(table.remove(ids[i]));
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
