#pragma once
// An upgraded connection, whichever session it speaks: every write has the
// server's deadline for a reply, and a peer is pinged while it is read and
// given up after its silence limit. The connection's thread reads; a
// session's input lane writes acknowledgements from its own thread too, each
// write whole under one lock and deadline.
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "control/ws_message.hpp"
#include "core/deadline_stream.hpp"
#include "core/http.hpp"

namespace kovi {

// What a reader does while no whole frame is there: `before` runs before each
// wait for more bytes (false ends the socket), and the wait ends early, with
// nothing read, once the descriptor `wake` gives (or -1, none) is readable.
struct WhileWaiting {
  std::function<bool()> before = [] { return true; };
  std::function<int()> wake = [] { return -1; };
};

class Peer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Peer(TakenConnection& conn) : conn_(conn), stream_(conn.socket), out_(conn.socket) {}

  TakenConnection& conn() { return conn_; }

  // Until `deadline` the peer is a stranger's: not pinged, and given up at
  // the deadline however lively. Cleared by proven().
  void strangerUntil(Clock::time_point deadline);
  void proven();

  // One unmasked frame. Header and payload go out in one gather write so
  // that they stay together on the wire and a small acknowledgement is not
  // held back by Nagle's algorithm waiting for the peer's delayed ACK of a
  // lone header. False when the peer took no more within the deadline: one
  // that stopped reading must not keep the thread.
  bool write(uint8_t first, std::string_view payload) {
    std::string header = wsMessageHeader(first, payload.size());
    std::array<boost::asio::const_buffer, 2> parts{boost::asio::buffer(header), boost::asio::buffer(payload)};
    return writeAll(parts);
  }

  template <typename Buffers>
  bool writeAll(const Buffers& buffers) {
    std::lock_guard lock(writeMu_);
    boost::system::error_code ec;
    out_.expiresAfter(conn_.io);
    boost::asio::write(out_, buffers, ec);
    return !ec;
  }

  // Ends the reading too: for a writer that is not the reading thread.
  void cut();

  // The next frame of at most `bound` bytes that is not a ping, answering
  // pings on the way. Nothing when the peer closed, failed, stayed silent
  // past its limit, announced a longer frame, or `waiting.before` said false.
  std::optional<wsMessage> nextFrame(std::size_t bound, const WhileWaiting& waiting);

 private:
  bool readMore(int wake);
  bool takeArrived(boost::system::error_code& ec);
  void arrived(std::size_t n);

  TakenConnection& conn_;
  DeadlineStream stream_;  // makes the socket non-blocking; the reads'
  std::mutex writeMu_;
  DeadlineStream out_;  // the writes'
  Clock::time_point heard_ = Clock::now();
  Clock::time_point nextPing_ = heard_ + conn_.ping;
  std::optional<Clock::time_point> strangerUntil_;
};

}  // namespace kovi
