#include "control/ws_peer.hpp"

#include <algorithm>
#include <string_view>

namespace kovi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Read size per system call; a frame can need several. Small, as the
// buffer grows to it on every connection: a client's frames are records of
// a few hundred bytes.
constexpr std::size_t readChunk = 4 * 1024;

std::string_view pendingBytes(const boost::beast::flat_buffer& in) {
  auto data = in.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

}  // namespace

void Peer::strangerUntil(Clock::time_point deadline) {
  strangerUntil_ = deadline;
  conn_.lease.unproven();
}

void Peer::proven() {
  if (!strangerUntil_) return;
  strangerUntil_.reset();
  heard_ = Clock::now();
  nextPing_ = heard_ + conn_.ping;
  conn_.lease.proven();
}

void Peer::cut() {
  error_code ec;
  conn_.socket.shutdown(tcp::socket::shutdown_both, ec);
}

std::optional<wsMessage> Peer::nextFrame(std::size_t bound, const WhileWaiting& waiting) {
  boost::beast::flat_buffer& in = conn_.buffered;  // starts with bytes sent along with the upgrade
  for (;;) {
    wsParse p = wsParseMessage(pendingBytes(in), bound);
    if (p.status == wsParse::tooLong) return std::nullopt;
    if (p.status == wsParse::needMore) {
      if (!waiting.before() || !readMore(waiting.wake())) return std::nullopt;
      continue;
    }
    in.consume(p.consumed);
    if (p.value.opcode != 9) return std::move(p.value);
    if (!write(0x8A, p.value.payload)) return std::nullopt;
  }
}

// Reads what the peer sends next into the buffer, pinging it meanwhile.
// False when it closed, failed, or has been silent for its limit. True
// too, with nothing read, once `wake` (a descriptor, or -1) is readable.
bool Peer::readMore(int wake) {
  stream_.wakeOn(wake);
  for (;;) {
    error_code ec;
    if (takeArrived(ec)) return true;
    if (ec) return false;
    auto now = Clock::now();
    if (strangerUntil_) {
      if (now >= *strangerUntil_) return false;
      stream_.expiresAt(*strangerUntil_);
      std::size_t n = stream_.read_some(conn_.buffered.prepare(readChunk), ec);
      if (ec == asio::error::timed_out) continue;
      if (ec) return false;
      arrived(n);
      return true;
    }
    if (now >= heard_ + conn_.silence) return false;  // asleep or gone out of range
    if (now >= nextPing_) {
      if (!write(0x89, {})) return false;
      nextPing_ = now + conn_.ping;
    }
    stream_.expiresAt(std::min(nextPing_, heard_ + conn_.silence));
    std::size_t n = stream_.read_some(conn_.buffered.prepare(readChunk), ec);
    if (ec == asio::error::timed_out) continue;
    if (ec == asio::error::interrupted) return true;
    if (ec) return false;
    arrived(n);
    return true;
  }
}

// Takes into the buffer what has already arrived, without waiting. False
// with `ec` clear when nothing has.
bool Peer::takeArrived(error_code& ec) {
  std::size_t n = conn_.socket.read_some(conn_.buffered.prepare(readChunk), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec.clear();
    return false;
  }
  if (ec) return false;
  arrived(n);
  return true;
}

void Peer::arrived(std::size_t n) {
  conn_.buffered.commit(n);
  heard_ = Clock::now();
  conn_.lease.heard();
}

}  // namespace kovi
