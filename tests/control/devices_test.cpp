// Which addresses count as devices, and when one is new; the list the page
// shows, and a device keeping only itself.
#include "control/devices.hpp"

#include <gtest/gtest.h>

#include "core/state.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

TEST(DeviceBook, APlainProofCountsItsAddressForAMinuteAndASocketForItsLife) {
  DeviceBook book;
  const auto a = make_address("192.168.1.20");
  const auto b = make_address("192.168.1.21");
  const auto t = DeviceBook::Clock::time_point{} + 1h;
  EXPECT_TRUE(book.seen(a, t));         // new: its line
  EXPECT_FALSE(book.seen(a, t + 30s));  // counted: none
  EXPECT_EQ(book.count(t + 89s), 1);    // a minute from the last proof
  EXPECT_EQ(book.count(t + 90s), 0);
  EXPECT_TRUE(book.seen(a, t + 91s));   // new again

  // A socket counts however long it stays; two of an address count once,
  // and a proof from an address with a socket is nothing new.
  auto first = book.open(b, DeviceKind::secure, {}, t);
  EXPECT_TRUE(first.fresh);
  auto second = book.open(b, DeviceKind::plain, {}, t + 1s);
  EXPECT_FALSE(second.fresh);
  EXPECT_NE(first.id, second.id);
  EXPECT_FALSE(book.seen(b, t + 2s));
  EXPECT_EQ(book.count(t + 10min), 1);
  book.close(first.id);
  EXPECT_EQ(book.count(t + 10min), 1);
  book.close(second.id);
  EXPECT_EQ(book.count(t + 10min), 0);
  // An address that proved the token lately is no new device for a socket.
  EXPECT_TRUE(book.seen(b, t + 11min));
  auto third = book.open(b, DeviceKind::plain, {}, t + 11min + 30s);
  EXPECT_FALSE(third.fresh);
  book.close(third.id);
  EXPECT_EQ(book.count(t + 11min + 59s), 1);
  EXPECT_EQ(book.count(t + 12min), 0);
}

TEST(DeviceBook, ListsEachAddressOnceTheAskerFirstAndKeepsOnlyTheAskerWhenAsked) {
  DeviceBook book;
  const auto phone = make_address("192.168.1.30"), tablet = make_address("192.168.1.12"),
             listener = make_address("192.168.1.40"), old = make_address("192.168.1.50");
  const auto t = DeviceBook::Clock::time_point{} + 1h;
  std::vector<std::string> cut;
  auto cutter = [&](std::string name) { return [&cut, name] { cut.push_back(name); }; };
  auto asker = book.open(phone, DeviceKind::secure, cutter("asker"), t).id;
  auto otherTab = book.open(phone, DeviceKind::plain, cutter("other tab"), t).id;
  auto tabletId = book.open(tablet, DeviceKind::secure, cutter("tablet"), t).id;
  book.open(listener, DeviceKind::plain, cutter("listener"), t);
  book.seen(listener, t);
  book.seen(old, t);

  const std::vector<DeviceEntry> all = {
      {phone, true, true}, {tablet, true, false}, {listener, false, false}, {old, false, false}};
  EXPECT_EQ(book.list(asker, t + 1s), all);
  // Without an asker (a closed one, say) no address is its own.
  auto plainOrder = book.list(0, t + 1s);
  ASSERT_EQ(plainOrder.size(), 4u);
  EXPECT_EQ(plainOrder[0].address, tablet);
  EXPECT_FALSE(plainOrder[0].self || plainOrder[1].self || plainOrder[2].self || plainOrder[3].self);

  // Every other socket is cut, the asker's other tab too, and the plain
  // routes' proofs of other addresses are forgotten; `first` runs before.
  bool firstRan = false;
  EXPECT_TRUE(book.keepOnly(asker, [&] {
    firstRan = true;
    EXPECT_TRUE(cut.empty());
  }));
  EXPECT_TRUE(firstRan);
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(cut, (std::vector<std::string>{"listener", "other tab", "tablet"}));
  EXPECT_EQ(book.list(asker, t + 2s), (std::vector<DeviceEntry>{{phone, true, true}}));
  // A cut socket's owner closes it later: nothing changes, nothing is cut twice.
  book.close(otherTab);
  book.close(tabletId);
  EXPECT_EQ(cut.size(), 3u);
  EXPECT_EQ(book.count(t + 3s), 1);

  // A cut or closed socket can keep nothing.
  book.close(asker);
  firstRan = false;
  EXPECT_FALSE(book.keepOnly(asker, [&] { firstRan = true; }));
  EXPECT_FALSE(firstRan);
}

TEST(DeviceLease, ASocketWhoseTokenWasReplacedSinceItsProofDoesNotCount) {
  pairingToken = "AAAAAAAAAAAAAAAAAAAAAA";
  const auto proof = pairingToken.generation();
  const auto a = make_address("10.1.2.3");
  {
    DeviceLease lease(a, DeviceKind::plain, {}, proof);
    EXPECT_TRUE(lease.counts());
    EXPECT_EQ(connectedDevices(), 1);
  }
  EXPECT_EQ(connectedDevices(), 0);
  pairingToken = "BBBBBBBBBBBBBBBBBBBBBB";
  DeviceLease late(a, DeviceKind::plain, {}, proof);
  EXPECT_FALSE(late.counts());
  EXPECT_EQ(connectedDevices(), 0);
  pairingToken.clear();
}

}  // namespace
}  // namespace kovi
