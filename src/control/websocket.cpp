#include "control/websocket.hpp"

#include <openssl/evp.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "control/action.hpp"
#include "control/ws_message.hpp"
#include "core/deadline_stream.hpp"
#include "core/token.hpp"
#include "desktop/input_backend.hpp"

namespace kovi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using Clock = std::chrono::steady_clock;

// Read size per system call; a frame can need several.
constexpr std::size_t readChunk = 64 * 1024;

// `count` acknowledgements of `action`, to go out in one write.
std::string ackFrames(std::string_view action, std::size_t count) {
  std::string ack = "{\"ack\":" + boost::json::serialize(boost::json::string(action)) + "}";
  std::string frame = wsMessageHeader(0x81, ack.size()) + ack;
  std::string bytes;
  bytes.reserve(frame.size() * count);
  for (std::size_t i = 0; i < count; ++i) bytes += frame;
  return bytes;
}

std::string_view pendingBytes(const boost::beast::flat_buffer& in) {
  auto data = in.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// An upgraded connection: every write has the server's deadline for a
// reply, and a peer is pinged while it is read and given up after its
// silence limit.
class Peer {
 public:
  explicit Peer(TakenConnection& conn) : conn_(conn), stream_(conn.socket) {}

  TakenConnection& conn() { return conn_; }

  // One unmasked frame. Header and payload go out in one gather write so
  // that they stay together on the wire and a small acknowledgement is not
  // held back by Nagle's algorithm waiting for the peer's delayed ACK of a
  // lone header. False when the peer took no more within the deadline: one
  // that stopped reading must not keep the thread.
  bool write(uint8_t first, std::string_view payload) {
    std::string header = wsMessageHeader(first, payload.size());
    std::array<asio::const_buffer, 2> parts{asio::buffer(header), asio::buffer(payload)};
    return writeAll(parts);
  }

  template <typename Buffers>
  bool writeAll(const Buffers& buffers) {
    error_code ec;
    stream_.expiresAfter(conn_.io);
    asio::write(stream_, buffers, ec);
    return !ec;
  }

  // Reads what the peer sends next into the buffer, pinging it meanwhile.
  // False when it closed, failed, or has been silent for its limit.
  bool readMore() {
    for (;;) {
      error_code ec;
      if (takeArrived(ec)) return true;
      if (ec) return false;
      auto now = Clock::now();
      if (now >= heard_ + conn_.silence) return false;  // asleep or gone out of range
      if (now >= nextPing_) {
        if (!write(0x89, {})) return false;
        nextPing_ = now + conn_.ping;
      }
      stream_.expiresAt(std::min(nextPing_, heard_ + conn_.silence));
      std::size_t n = stream_.read_some(conn_.buffered.prepare(readChunk), ec);
      if (ec == asio::error::timed_out) continue;
      if (ec) return false;
      arrived(n);
      return true;
    }
  }

  // Takes into the buffer what has already arrived, without waiting. False
  // with `ec` clear when nothing has.
  bool takeArrived(error_code& ec) {
    std::size_t n = conn_.socket.read_some(conn_.buffered.prepare(readChunk), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      return false;
    }
    if (ec) return false;
    arrived(n);
    return true;
  }

 private:
  void arrived(std::size_t n) {
    conn_.buffered.commit(n);
    heard_ = Clock::now();
    conn_.lease.heard();
  }

  TakenConnection& conn_;
  DeadlineStream stream_;  // makes the socket non-blocking
  Clock::time_point heard_ = Clock::now();
  Clock::time_point nextPing_ = heard_ + conn_.ping;
};

// Consumes the records that wait directly behind the one being handled for
// as long as `join` takes them in; the first frame it refuses, or that is no
// record, stays where it is, so the order of every other action stays.
template <class Join>
void foldWaiting(Peer& peer, Join join) {
  error_code ec;
  peer.takeArrived(ec);  // a failure shows at the next read
  for (;;) {
    wsParse next = wsParseMessage(pendingBytes(peer.conn().buffered));
    if (next.status != wsParse::message || (next.value.opcode != 1 && next.value.opcode != 2)) return;
    auto record = decodeActionMsg(next.value.payload);
    if (!record || !join(*record)) return;
    peer.conn().buffered.consume(next.consumed);
  }
}

// Folds the moves that already wait behind `move` into it. A move costs two
// xdotool runs (about 17 ms here), longer than the page's 16.7 ms between
// moves, so one by one the pointer fell more than a second behind a swipe.
// Each delta is truncated as it would have been on its own.
void foldWaitingMoves(Peer& peer, actionMsg& move) {
  move.Dx = std::trunc(move.Dx);
  move.Dy = std::trunc(move.Dy);
  foldWaiting(peer, [&](const actionMsg& next) {
    if (next.Action != "move") return false;
    move.Dx += std::trunc(next.Dx);
    move.Dy += std::trunc(next.Dy);
    return true;
  });
}

// Folds the scroll records that already wait behind `scroll` into one run
// (see joinScroll), so that a run in progress leaves no queue of runs behind
// it: one by one, a second's hold on "Scroll down" kept the laptop scrolling
// for 6 s after release. Returns how many records the run holds.
// Sideways scrolls are not folded: they are rare, and a run goes one way.
std::size_t foldWaitingScrolls(Peer& peer, actionMsg& scroll) {
  scroll.Dy = std::trunc(scroll.Dy);
  std::size_t records = 1;
  if (std::trunc(scroll.Dx) != 0) return records;
  foldWaiting(peer, [&](const actionMsg& next) {
    if (next.Action != "scroll" || std::trunc(next.Dx) != 0) return false;
    auto joined = joinScroll(scroll.Dy, next.Dy);
    if (!joined) return false;
    scroll.Dy = *joined;
    ++records;
    return true;
  });
  return records;
}

// A drag's absolute moves that wait behind one another: only the last
// place matters.
void foldWaitingMoveAts(Peer& peer, actionMsg& moveAt) {
  foldWaiting(peer, [&](const actionMsg& next) {
    if (next.Action != "move_at") return false;
    moveAt = next;
    return true;
  });
}

// The buttons a connection holds down on the laptop, let go when it ends
// however it ends: a phone that drops off mid-drag leaves nothing pressed.
class HeldButtons {
 public:
  HeldButtons() = default;
  HeldButtons(const HeldButtons&) = delete;
  HeldButtons& operator=(const HeldButtons&) = delete;
  ~HeldButtons() {
    for (const auto& b : held_) inputButton(b, false);
  }
  void note(const actionMsg& record) {
    if (record.Action != "button_down" && record.Action != "button_up") return;
    // The backends' reading of the name: anything else is the left button.
    std::string b = record.Button == "right" || record.Button == "middle" ? record.Button : "left";
    if (record.Action == "button_down")
      held_.insert(b);
    else
      held_.erase(b);
  }

 private:
  std::set<std::string> held_;
};

// Serves an upgraded connection until the peer closes, a read fails, a close
// frame arrives, a frame announces more than wsMaxPayload, a write misses its
// deadline or the peer stays silent past its limit.
void serveFrames(Peer& peer) {
  boost::beast::flat_buffer& in = peer.conn().buffered;  // starts with bytes sent along with the upgrade
  HeldButtons held;
  for (;;) {
    wsParse p = wsParseMessage(pendingBytes(in));
    if (p.status == wsParse::tooLong) return;
    if (p.status == wsParse::needMore) {
      if (!peer.readMore()) return;
      continue;
    }
    in.consume(p.consumed);

    const wsMessage& f = p.value;
    switch (f.opcode) {
      case 1:
      case 2: {
        auto record = decodeActionMsg(f.payload);
        if (!record || record->Action.empty()) break;
        std::size_t records = 1;
        if (record->Action == "move") foldWaitingMoves(peer, *record);
        if (record->Action == "scroll") records = foldWaitingScrolls(peer, *record);
        if (record->Action == "move_at") foldWaitingMoveAts(peer, *record);
        // Each record of a folded run is acknowledged once the run is done;
        // the streamed pointer records, never.
        bool handled = handleAction(*record);
        if (handled) held.note(*record);
        if (handled && record->Action != "move" && record->Action != "move_at" &&
            !peer.writeAll(asio::buffer(ackFrames(record->Action, records))))
          return;
        break;
      }
      case 8:
        return;
      case 9:
        if (!peer.write(0x8A, f.payload)) return;
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::string wsAccept(std::string_view key) {
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += guid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestLen, EVP_sha1(), nullptr) != 1)
    return {};
  unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(digestLen));
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::optional<Response> handleWS(Exchange& exchange) {
  if (!checkToken(exchange) || foreignOrigin(exchange.request()))
    return plainError(http::status::forbidden, "forbidden");
  if (!exchange.canTakeOver()) return plainError(http::status::internal_server_error, "no hijack");
  std::string key(exchange.request()["Sec-WebSocket-Key"]);
  std::optional<TakenConnection> conn = exchange.takeOver();
  if (!conn) return std::nullopt;
  // From here the socket is ours; its destructor closes it on every way out.

  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " + wsAccept(key) + "\r\n\r\n";
  Peer peer(*conn);
  if (peer.writeAll(asio::buffer(reply))) serveFrames(peer);
  error_code ec;
  conn->socket.shutdown(tcp::socket::shutdown_both, ec);
  return std::nullopt;
}

}  // namespace kovi
