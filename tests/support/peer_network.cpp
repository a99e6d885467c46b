/*
 * Builds a veth link from the test's network namespace to a new named one by running the ip tool
 * step by step. The first failing step ends the setup and leaves its message in error_. inPeer()
 * then runs code on the far side, and the destructor deletes the named namespace.
 */
#include "peer_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "kovi_process.hpp"

namespace kovi::test {

namespace {

std::string ipTool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (std::filesystem::exists(p)) return p;
  return "ip";
}

RunResult ip(std::vector<std::string> args) {
  args.insert(args.begin(), ipTool());
  return runProgram(args);
}

}  // namespace

bool ownNetworkNamespace() {
  // Worked out once, at the first call. Later calls keep that answer although a PeerNetwork has
  // added its own interface by then.
  static const bool fresh = [] {
    struct if_nameindex* list = ::if_nameindex();
    if (!list) return false;
    bool onlyLoopback = true;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i)
      if (std::string(i->if_name) != "lo") onlyLoopback = false;
    ::if_freenameindex(list);
    return onlyLoopback;
  }();
  return fresh;
}

PeerNetwork::PeerNetwork(std::string hostAddr, std::string peerAddr)
    : hostAddr_(std::move(hostAddr)), peerAddr_(std::move(peerAddr)) {
  const std::string pid = std::to_string(::getpid());
  // Names come from the process id, so one process can have one PeerNetwork at a time.
  ns_ = "kovi-peer-" + pid;
  hostIf_ = "kvh" + pid;
  peerIf_ = "kvp" + pid;
  if (!ownNetworkNamespace()) {
    error_ = "not in a network namespace of its own";
    return;
  }
  // Set before the first command, so that a setup that fails halfway is still removed.
  made_ = true;
  // Order matters: moving an interface drops its addresses, so the peer's is set after the move,
  // and the default route needs the host end up with its address.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"netns", "add", ns_},
           {"link", "add", hostIf_, "type", "veth", "peer", "name", peerIf_},
           {"link", "set", peerIf_, "netns", ns_},
           {"addr", "add", hostAddr_ + "/24", "dev", hostIf_},
           {"link", "set", hostIf_, "up"},
           {"route", "add", "default", "via", peerAddr_},
           {"netns", "exec", ns_, ipTool(), "addr", "add", peerAddr_ + "/24", "dev", peerIf_},
           {"netns", "exec", ns_, ipTool(), "link", "set", peerIf_, "up"},
           {"netns", "exec", ns_, ipTool(), "link", "set", "lo", "up"}}) {
    RunResult r = ip(args);
    if (r.status != 0) {
      error_ = "ip " + args[0] + " " + args[1] + ": " + r.err;
      return;
    }
  }
}

PeerNetwork::~PeerNetwork() {
  // The veth pair goes with the peer's namespace.
  if (made_ && std::filesystem::exists("/run/netns/" + ns_)) ip({"netns", "delete", ns_});
}

bool PeerNetwork::inPeer(const std::function<void()>& fn) const {
  bool joined = false;
  // setns() changes the calling thread alone, hence a thread that ends with the call. An exception
  // leaving fn would end the process.
  std::thread([&] {
    int fd = ::open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (joined) fn();
  }).join();
  return joined;
}

}  // namespace kovi::test
