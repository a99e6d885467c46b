/*
 * Records the raw frames passing an interface on a background thread, then searches them for given
 * bytes. loop() appends to frames_ without a lock, so the queries belong after stop(), which joins
 * the thread. streams() rebuilds each direction of each TCP connection from the frames. holds()
 * and runsHeld() look through both the single frames and the rebuilt streams, so data split across
 * segments is found as well as data outside TCP.
 */
#include "link_capture.hpp"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_set>

namespace kovi::test {

LinkCapture::LinkCapture(const std::string& interface) {
  unsigned index = ::if_nametoindex(interface.c_str());
  // An unknown interface, a refused socket or a failed bind ends the constructor early, with no
  // thread started and nothing captured.
  if (index == 0) return;
  int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
  if (fd < 0) return;
  // Room for a whole session's pictures, should the reader fall behind.
  int bytes = 64 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  thread_ = std::thread([this] { loop(); });
}

LinkCapture::~LinkCapture() {
  stop();
  if (fd_ >= 0) ::close(fd_);
}

void LinkCapture::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LinkCapture::loop() {
  // Large enough for a segment the stack hands down whole (GSO).
  std::string buf(256 * 1024, '\0');
  for (;;) {
    // Read before the drain below, not after: frames already queued when stop() was called are
    // then still collected in one last pass.
    bool stopping = stop_;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, stopping ? 0 : 50);
    for (;;) {
      // MSG_TRUNC returns the frame's real length even when it exceeds the buffer, so the copy is
      // limited to the buffer's size.
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_TRUNC);
      if (n < 0) break;
      frames_.emplace_back(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
    }
    if (stopping) return;
  }
}

namespace {

std::string endpoint(const unsigned char* addr, uint16_t port) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::map<std::string, std::string> LinkCapture::streams() const {
  struct Flow {
    bool haveStart = false;
    uint32_t start = 0;  // the sequence number of the first payload byte
    std::map<uint32_t, std::string> pieces;  // by offset from start
  };
  std::map<std::string, Flow> flows;
  for (const auto& f : frames_) {
    auto* p = reinterpret_cast<const unsigned char*>(f.data());
    // 14 bytes of Ethernet header and at least 20 of IPv4; 0x0800 marks IPv4, and other frames are
    // skipped.
    if (f.size() < 14 + 20 || be16(p + 12) != 0x0800) continue;
    const unsigned char* ip = p + 14;
    // The header length counts 4-byte words, so 5 means 20 bytes. The total length matters because
    // short frames are padded: a bare 40-byte ACK in a 60-byte frame would otherwise seem to carry
    // 6 bytes of payload.
    size_t ipLen = (ip[0] & 0x0F) * 4u, total = be16(ip + 2);
    size_t avail = f.size() - 14;
    if (total == 0 || total > avail) total = avail;  // a GSO segment may not say
    if (ip[9] != 6 || ipLen < 20 || total < ipLen + 20) continue;
    const unsigned char* tcp = ip + ipLen;
    size_t tcpLen = (tcp[12] >> 4) * 4u;
    if (tcpLen < 20 || ipLen + tcpLen > total) continue;
    Flow& flow = flows[endpoint(ip + 12, be16(tcp)) + ">" + endpoint(ip + 16, be16(tcp + 2))];
    uint32_t seq = be32(tcp + 4);
    bool syn = tcp[13] & 0x02;
    if (syn) {
      flow.haveStart = true;
      // The SYN itself takes up one sequence number.
      flow.start = seq + 1;
      continue;
    }
    size_t len = total - ipLen - tcpLen;
    if (len == 0) continue;
    // The capture began after the handshake, so the first payload seen serves as the start.
    if (!flow.haveStart) {
      flow.haveStart = true;
      flow.start = seq;
    }
    // Unsigned subtraction holds across the wrap of sequence numbers: from start 0xFFFFFFF0,
    // sequence 0x10 is offset 32. Of segments sent again at the same offset, the longest is kept.
    std::string& piece = flow.pieces[seq - flow.start];
    if (piece.size() < len) piece.assign(reinterpret_cast<const char*>(tcp + tcpLen), len);
  }
  std::map<std::string, std::string> out;
  for (auto& [name, flow] : flows) {
    std::string s;
    for (auto& [offset, piece] : flow.pieces) {
      if (offset > s.size()) break;  // a hole: what follows was not seen
      // Appends only the part not yet held: with 100 bytes in s, a piece of 50 at offset 80 adds
      // its last 30.
      if (offset + piece.size() > s.size()) s.append(piece, s.size() - offset);
    }
    out[name] = std::move(s);
  }
  return out;
}

bool LinkCapture::holds(std::string_view needle) const {
  for (const auto& f : frames_)
    if (f.find(needle) != std::string::npos) return true;
  for (const auto& [name, s] : streams())
    if (s.find(needle) != std::string::npos) return true;
  return false;
}

size_t LinkCapture::runsHeld(std::string_view data, size_t run) const {
  // Must outlive `seen`, whose views point into these strings and into frames_.
  auto all = streams();
  std::unordered_set<std::string_view> seen;
  auto add = [&](std::string_view s) {
    for (size_t i = 0; i + run <= s.size(); ++i) seen.insert(s.substr(i, run));
  };
  for (const auto& f : frames_) add(f);
  for (const auto& [name, s] : all) add(s);
  size_t held = 0;
  // Counts overlapping windows of data, one per start position: 6 bytes with a run of 4 give at
  // most 3. Data shorter than the run gives 0.
  for (size_t i = 0; i + run <= data.size(); ++i) held += seen.contains(data.substr(i, run));
  return held;
}

}  // namespace kovi::test
