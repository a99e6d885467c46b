// Finding who owns the other end of a connection made on this machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/peer_owner.hpp"

namespace kovi {
namespace {

namespace ip = boost::asio::ip;

ip::tcp::endpoint ep(const char* address, unsigned short port) {
  return ip::tcp::endpoint(ip::make_address(address), port);
}

TEST(PeerOwner, FoundInTheKernelsTables) {
  // As the kernel prints them on a little-endian machine: 127.0.0.1:8765 is
  // 0100007F:223D. Rows from both ends of one connection, a listener, and
  // in tcp6 a v4-mapped one and a native one.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
      "   1: 0100007F:223D 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
      "   2: 0100007F:A1B2 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0\n"
      "   3: 0500A8C0:C000 0100007F:223D 01 00000000:00000000 00:00000000 00000000 65534        0 4 1 0\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000200007F:B000 0000000000000000FFFF00000100007F:223D 01 00000000:00000000 00:00000000 00000000  1001        0 5 1 0\n"
      "   1: 00000000000000000000000001000000:B001 00000000000000000000000001000000:223D 01 00000000:00000000 00:00000000 00000000  1002        0 6 1 0\n";
  if (htonl(1) == 1) GTEST_SKIP() << "fixture written for a little-endian machine";
  struct Row {
    const char* name;
    const std::string& table;
    ip::tcp::endpoint peer, local;
    std::optional<uid_t> owner;
  } rows[] = {
      {"the client's end, not the server's", tcp, ep("127.0.0.1", 0xA1B2), ep("127.0.0.1", 8765), 1000},
      {"another address of the machine", tcp, ep("192.168.0.5", 0xC000), ep("127.0.0.1", 8765), 65534},
      {"a mapped address matches its IPv4 form", tcp6, ep("127.0.0.2", 0xB000), ep("127.0.0.1", 8765), 1001},
      {"IPv6 loopback", tcp6, ep("::1", 0xB001), ep("::1", 8765), 1002},
      {"the right port but another peer", tcp, ep("127.0.0.1", 0xA1B3), ep("127.0.0.1", 8765), std::nullopt},
      {"not on this machine", tcp, ep("192.168.0.9", 0xC000), ep("127.0.0.1", 8765), std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(socketOwnerIn(r.table, r.peer, r.local), r.owner) << r.name;
  EXPECT_EQ(socketOwnerIn("header only\n", ep("127.0.0.1", 1), ep("127.0.0.1", 2)), std::nullopt);
  EXPECT_EQ(socketOwnerIn("h\n 0: 0100007F:zz 0100007F:223D 01 0 0 0 1000\n", ep("127.0.0.1", 1), ep("127.0.0.1", 8765)),
            std::nullopt);
}

TEST(PeerOwner, OfARealLoopbackConnectionIsThisUser) {
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io, ep("127.0.0.1", 0));
  ip::tcp::socket client(io), served(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(served);
  EXPECT_EQ(localPeerOwner(served.remote_endpoint(), served.local_endpoint()), ::geteuid());
  // The server's own end is not a peer of itself.
  EXPECT_EQ(localPeerOwner(ep("127.0.0.1", 1), served.local_endpoint()), std::nullopt);
}

}  // namespace
}  // namespace kovi
