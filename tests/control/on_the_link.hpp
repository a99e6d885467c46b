#pragma once
// The tests that listen on the Wi-Fi: the program in the test's network
// namespace showing a known picture, the phone's side in a second one joined
// by a veth pair. `Link` names the two addresses and the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/control_env.hpp"
#include "support/peer_network.hpp"
#include "support/x_scene.hpp"

namespace kovi::test {

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

template <class Link>
class OnTheLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ownNetworkNamespace()) return;  // never touch the machine's own network
    net_ = new PeerNetwork(Link::host, Link::peer);
    env_ = new ControlEnv();
    paintOk_ = env_->ready() && paintRoot(env_->display(), Link::picture());
  }
  static void TearDownTestSuite() {
    delete env_;
    delete net_;
    env_ = nullptr;
    net_ = nullptr;
  }
  void SetUp() override {
    if (!ownNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own for the link (root)";
    ASSERT_TRUE(net_->ok()) << net_->error();
    ASSERT_TRUE(env_->ready()) << env_->why();
    ASSERT_TRUE(paintOk_);
    env_->clearLog();
  }

  static inline PeerNetwork* net_ = nullptr;
  static inline ControlEnv* env_ = nullptr;
  static inline bool paintOk_ = false;
};

}  // namespace kovi::test
