#include "core/peer_owner.hpp"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace kovi {
namespace {

namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<uint32_t> hex32(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The kernel
// prints each 32-bit word of the address as it lies in memory, so the bytes
// come back by copying the word, whatever the byte order.
std::optional<ip::tcp::endpoint> parseEndpoint(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = text.substr(0, colon), port = text.substr(colon + 1);
  auto p = hex32(port);
  if (!p || *p > 0xFFFF || port.size() != 4) return std::nullopt;
  if (addr.size() == 8) {
    auto w = hex32(addr);
    if (!w) return std::nullopt;
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &*w, 4);
    return ip::tcp::endpoint(ip::address_v4(b), static_cast<unsigned short>(*p));
  }
  if (addr.size() == 32) {
    ip::address_v6::bytes_type b;
    for (size_t i = 0; i < 4; ++i) {
      auto w = hex32(addr.substr(i * 8, 8));
      if (!w) return std::nullopt;
      std::memcpy(b.data() + i * 4, &*w, 4);
    }
    return ip::tcp::endpoint(ip::address_v6(b), static_cast<unsigned short>(*p));
  }
  return std::nullopt;
}

bool same(const ip::tcp::endpoint& a, const ip::tcp::endpoint& b) {
  return a.port() == b.port() && unmapped(a.address()) == unmapped(b.address());
}

}  // namespace

std::optional<uid_t> socketOwnerIn(std::string_view table, const ip::tcp::endpoint& end,
                                   const ip::tcp::endpoint& other) {
  size_t lineEnd = table.find('\n');  // the first line names the columns
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 1;
    lineEnd = table.find('\n', start);
    std::string_view line = table.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    std::string_view fields[8];
    size_t n = 0, i = 0;
    while (n < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      fields[n++] = line.substr(i, j - i);
      i = j;
    }
    if (n < 8) continue;
    auto local = parseEndpoint(fields[1]), remote = parseEndpoint(fields[2]);
    if (!local || !remote || !same(*local, end) || !same(*remote, other)) continue;
    uid_t uid = 0;
    auto [p, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (ec != std::errc{} || p != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> localPeerOwner(const ip::tcp::endpoint& peer, const ip::tcp::endpoint& local) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    if (auto owner = socketOwnerIn(text.str(), peer, local)) return owner;
  }
  return std::nullopt;
}

}  // namespace kovi
