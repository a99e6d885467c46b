#pragma once
// A second machine for end-to-end tests: a network namespace joined to the
// test's own by a veth pair, as a phone on the laptop's Wi-Fi. Made only in a
// namespace of the test's own (tests/support/in-netns, as root), never on the
// machine's network; removed with the object.
#include <functional>
#include <string>

namespace kovi::test {

// True when the test runs in a network namespace made for it: nothing but
// loopback in it at first.
bool ownNetworkNamespace();

class PeerNetwork {
 public:
  // The test's side is `hostAddr`/24 on its end of the pair, the peer's
  // `peerAddr`; the test's default route goes via the peer.
  PeerNetwork(std::string hostAddr, std::string peerAddr);
  ~PeerNetwork();
  PeerNetwork(const PeerNetwork&) = delete;
  PeerNetwork& operator=(const PeerNetwork&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& hostInterface() const { return hostIf_; }
  const std::string& peerInterface() const { return peerIf_; }
  const std::string& hostAddr() const { return hostAddr_; }
  const std::string& peerAddr() const { return peerAddr_; }
  const std::string& name() const { return ns_; }  // under /run/netns

  // Runs `fn` on a thread that joined the peer's namespace: sockets it makes
  // live there, and stay usable from any thread. False when it could not join.
  bool inPeer(const std::function<void()>& fn) const;

 private:
  std::string hostAddr_, peerAddr_, ns_, hostIf_, peerIf_, error_;
  bool made_ = false;
};

}  // namespace kovi::test
