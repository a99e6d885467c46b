// Which addresses count as devices, and when one is new.
#include "control/devices.hpp"

#include <gtest/gtest.h>

namespace kovi {
namespace {

using namespace std::chrono_literals;

TEST(DeviceBook, APlainProofCountsItsAddressForAMinuteAndASocketForItsLife) {
  DeviceBook book;
  const auto a = boost::asio::ip::make_address("192.168.1.20");
  const auto b = boost::asio::ip::make_address("192.168.1.21");
  const auto t = DeviceBook::Clock::time_point{} + 1h;
  EXPECT_TRUE(book.seen(a, t));         // new: its line
  EXPECT_FALSE(book.seen(a, t + 30s));  // counted: none
  EXPECT_EQ(book.count(t + 89s), 1);    // a minute from the last proof
  EXPECT_EQ(book.count(t + 90s), 0);
  EXPECT_TRUE(book.seen(a, t + 91s));   // new again

  // A socket counts however long it stays; two of an address count once,
  // and a proof from an address with a socket is nothing new.
  EXPECT_TRUE(book.open(b, t));
  EXPECT_FALSE(book.open(b, t + 1s));
  EXPECT_FALSE(book.seen(b, t + 2s));
  EXPECT_EQ(book.count(t + 10min), 1);
  book.close(b);
  EXPECT_EQ(book.count(t + 10min), 1);
  book.close(b);
  EXPECT_EQ(book.count(t + 10min), 0);
  // An address that proved the token lately is no new device for a socket.
  EXPECT_TRUE(book.seen(b, t + 11min));
  EXPECT_FALSE(book.open(b, t + 11min + 30s));
  book.close(b);
  EXPECT_EQ(book.count(t + 11min + 59s), 1);
  EXPECT_EQ(book.count(t + 12min), 0);
}

}  // namespace
}  // namespace kovi
