#include "control/websocket.hpp"

#include <openssl/evp.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "control/action.hpp"
#include "control/devices.hpp"
#include "control/input_lane.hpp"
#include "control/media_records.hpp"
#include "control/sent_clock.hpp"
#include "control/ws_message.hpp"
#include "core/deadline_stream.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "core/token.hpp"
#include "control/picture_push.hpp"
#include "screen/frame.hpp"
#include "screen/monitors.hpp"
#include "secure/message.hpp"
#include "secure/noise.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using Clock = std::chrono::steady_clock;

// Read size per system call; a frame can need several. Small, as the
// buffer grows to it on every connection: a client's frames are records of
// a few hundred bytes.
constexpr std::size_t readChunk = 4 * 1024;

// `count` acknowledgements of `action`, to go out in one write.
std::string ackFrames(std::string_view action, std::size_t count, ActionOutcome outcome) {
  std::string ack = ackRecord(action, outcome);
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
// silence limit. The connection's thread reads; acknowledgements are
// written from its input lane's thread too, each write whole under `out_`'s
// lock and deadline.
class Peer {
 public:
  explicit Peer(TakenConnection& conn) : conn_(conn), stream_(conn.socket), out_(conn.socket) {}

  TakenConnection& conn() { return conn_; }

  // Until `deadline` the peer is a stranger's: not pinged, and given up at
  // the deadline however lively. Cleared by proven().
  void strangerUntil(Clock::time_point deadline) {
    strangerUntil_ = deadline;
    conn_.lease.unproven();
  }
  void proven() {
    if (!strangerUntil_) return;
    strangerUntil_.reset();
    heard_ = Clock::now();
    nextPing_ = heard_ + conn_.ping;
    conn_.lease.proven();
  }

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
    std::lock_guard lock(writeMu_);
    error_code ec;
    out_.expiresAfter(conn_.io);
    asio::write(out_, buffers, ec);
    return !ec;
  }

  // Ends the reading too: for a writer that is not the reading thread.
  void cut() {
    error_code ec;
    conn_.socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // Reads what the peer sends next into the buffer, pinging it meanwhile.
  // False when it closed, failed, or has been silent for its limit. True
  // too, with nothing read, once `wake` (a descriptor, or -1) is readable.
  bool readMore(int wake = -1) {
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
  DeadlineStream stream_;  // makes the socket non-blocking; the reads'
  std::mutex writeMu_;
  DeadlineStream out_;  // the writes'
  Clock::time_point heard_ = Clock::now();
  Clock::time_point nextPing_ = heard_ + conn_.ping;
  std::optional<Clock::time_point> strangerUntil_;
};

bool sendPlain(Peer& peer, const std::vector<std::string>& records) {
  for (const auto& r : records)
    if (!peer.write(0x81, r)) return false;
  return true;
}

// What changed of the media card while the peer was read.
bool pushMedia(Peer& peer, MediaFeed& media) { return sendPlain(peer, media.pending()); }

// Serves an upgraded connection until the peer closes, a read fails, a close
// frame arrives, a frame announces more than wsMaxPayload, a write misses its
// deadline or the peer stays silent past its limit.
void serveFrames(Peer& peer) {
  boost::beast::flat_buffer& in = peer.conn().buffered;  // starts with bytes sent along with the upgrade
  InputLane lane([&](const actionMsg& record, std::size_t records, ActionOutcome outcome) {
    if (!peer.writeAll(asio::buffer(ackFrames(record.Action, records, outcome)))) peer.cut();
  });
  MediaFeed media;
  for (;;) {
    wsParse p = wsParseMessage(pendingBytes(in));
    if (p.status == wsParse::tooLong) return;
    if (p.status == wsParse::needMore) {
      if (!lane.flush() || !pushMedia(peer, media) || !peer.readMore(media.fd())) return;
      continue;
    }
    in.consume(p.consumed);

    const wsMessage& f = p.value;
    switch (f.opcode) {
      case 1:
      case 2: {
        if (auto replies = media.take(f.payload)) {
          if (!sendPlain(peer, *replies)) return;
          break;
        }
        auto record = decodeActionMsg(f.payload);
        if (!record || record->Action.empty()) break;
        lane.push(std::move(*record));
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

// The secure session (docs/ARCHITECTURE.md, "Secure session"): the program
// is the responder of the handshake, then every message is a binary frame
// sealed under its direction's key and counter.
class SecureSession {
 public:
  SecureSession(Peer& peer, boost::asio::ip::address address) : peer_(peer), address_(std::move(address)) {}

  void serve() {
    // Nothing has proven the token yet: a stranger's socket, with a deadline
    // from the 101 to the first record.
    peer_.strangerUntil(Clock::now() + peer_.conn().stranger);
    if (!handshake()) return;
    for (;;) {
      auto next = nextMessage();
      if (!next || !handle(*next)) return;
    }
  }

 private:
  boost::beast::flat_buffer& in() { return peer_.conn().buffered; }

  // The next frame's payload, answering pings on the way; nothing when the
  // socket ends or sends what the session does not allow.
  std::optional<std::string> nextFrame(std::size_t bound = wsMaxPayload) {
    for (;;) {
      wsParse p = wsParseMessage(pendingBytes(in()), bound);
      if (p.status == wsParse::tooLong) return std::nullopt;
      if (p.status == wsParse::needMore) {
        if (!lane_.flush() || !pushMedia() || !peer_.readMore(media_.fd())) return std::nullopt;
        continue;
      }
      in().consume(p.consumed);
      switch (p.value.opcode) {
        case 2:
          return std::move(p.value.payload);
        case 9:
          if (!peer_.write(0x8A, p.value.payload)) return std::nullopt;
          break;
        case 10:
          break;
        default:  // close, text, fragments: none belongs in a session
          return std::nullopt;
      }
    }
  }

  std::optional<std::string> nextMessage() {
    auto frame = nextFrame();
    if (!frame) return std::nullopt;
    return transport_->receive.open(*frame);
  }

  bool handshake() {
    auto first = nextFrame(secure::handshakeSize);
    if (!first) return false;
    // The token as message 1 arrives, not as the socket opened: a new
    // pairing code made meanwhile refuses the old one here too.
    auto token = pairingToken.snapshot();
    proof_ = token.generation;
    secure::Handshake hs(secure::Handshake::Role::responder, secure::pskFromToken(token.token));
    if (first->size() != secure::handshakeSize || !hs.read(*first)) {
      // A close the page can read: the token is refused, not the network lost.
      static const std::string refused = std::string("\x11\x33", 2) + "forbidden";
      peer_.write(0x88, refused);
      return false;
    }
    auto reply = hs.write();
    if (!reply || !peer_.write(0x82, *reply)) return false;
    transport_ = hs.split();
    sent_.emplace(InputClock::now());
    return transport_.has_value();
  }

  // One sealed message of the parts, in one frame and one write; sealed
  // and written under one lock, since the counter's order is the wire's.
  bool send(std::initializer_list<std::string_view> parts) {
    std::size_t size = secure::tagSize;
    for (auto p : parts) size += p.size();
    std::string frame = wsMessageHeader(0x82, size);
    std::lock_guard lock(sendMu_);
    if (!transport_->send.seal(parts, frame)) return false;
    return peer_.writeAll(asio::buffer(frame));
  }

  bool sendJson(std::string_view json) {
    const char kind = static_cast<char>(secure::Kind::json);
    return send({std::string_view(&kind, 1), json, secure::jsonPadding(json.size())});
  }

  bool sendAll(const std::vector<std::string>& records) {
    for (const auto& r : records)
      if (!sendJson(r)) return false;
    return true;
  }

  // What changed of the media card while the page was read; only once the
  // session is open, as every other message.
  bool pushMedia() { return !transport_ || sendAll(media_.pending()); }

  // One opened message; false ends the session.
  bool handle(std::string_view plain) {
    auto inner = secure::readInner(plain);
    if (!inner || inner->kind != secure::Kind::json) return false;
    if (!device_) {
      // The page holds the handshake's key: only now is it a device.
      peer_.proven();
      device_.emplace(address_, DeviceKind::secure, [this] { peer_.cut(); }, proof_);
      if (!device_->counts()) return false;
      printOut("[info] secure session from " + address_.to_string() + "\n");
    }
    error_code ec;
    boost::json::value v = boost::json::parse(inner->json, ec);
    if (ec || !v.is_object()) return true;  // dropped, as on the plain socket
    // Questions carry send times too: they teach the clock early.
    auto record = decodeActionMsg(inner->json);
    const auto sent = sent_->sentAt(record ? record->Sent : std::nullopt, InputClock::now());
    if (auto replies = media_.take(v.as_object())) return sendAll(*replies);
    if (const auto* get = v.as_object().if_contains("get")) return answer(*get, v.as_object());
    if (auto replies = sessionCommand(text(v.as_object(), "action"), *device_)) {
      for (const auto& r : *replies)
        if (!sendJson(r)) return false;
      return true;
    }
    if (!record || record->Action.empty()) return true;
    lane_.push(std::move(*record), sent);
    return true;
  }

  // On the push's thread: a picture, or nullptr for "still".
  bool pushPicture(const Frame* f) {
    auto head = f ? secure::pictureHead(f->etag) : std::nullopt;
    if (f && !head) {  // a tag no head can carry: nothing to wait for
      push_.seen();
      return true;
    }
    bool ok = head ? send({*head, *f->jpeg}) : sendJson("{\"frame\":\"still\"}");
    if (!ok) peer_.cut();
    return ok;
  }

  // On the lane's thread.
  void acknowledge(const actionMsg& record, std::size_t records, ActionOutcome outcome) {
    std::string ack = ackRecord(record.Action, outcome);
    for (std::size_t i = 0; i < records; ++i)
      if (!sendJson(ack)) return peer_.cut();
  }

  static std::string text(const boost::json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }

  static int64_t number(const boost::json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v) return 0;
    if (v->is_int64()) return v->as_int64();
    if (v->is_double()) return static_cast<int64_t>(v->as_double());
    return 0;
  }

  bool answer(const boost::json::value& get, const boost::json::object& o) {
    std::string_view what = get.is_string() ? std::string_view(get.as_string()) : std::string_view();
    if (what == "devices") return sendJson(devicesRecord(*device_));
    if (what == "monitors") return sendJson("{\"monitors\":" + monitorsJSON(getMonitors()) + "}");
    if (what == "update") {
      if (selfUpdate) maybeRecheck();
      return sendJson("{\"update\":" + updateJSON() + "}");
    }
    if (what == "frame") {
      int64_t w = number(o, "w"), q = number(o, "q");
      Frame f = frameFor(text(o, "mon"), w == 0 ? defaultFrameWidth : w, q == 0 ? defaultFrameQuality : q);
      // As "/frame" answers If-None-Match: the page keeps what it has.
      if (!f.etag.empty() && text(o, "have") == f.etag) return sendJson("{\"frame\":\"same\"}");
      auto head = secure::pictureHead(f.etag);
      if (!head || !f.jpeg) return sendJson("{\"frame\":\"none\"}");
      return send({*head, *f.jpeg});
    }
    if (what == "watch") {
      int64_t w = number(o, "w"), q = number(o, "q");
      return push_.watch({text(o, "mon"), w == 0 ? defaultFrameWidth : w, q == 0 ? defaultFrameQuality : q,
                          text(o, "have")});
    }
    if (what == "unwatch") push_.unwatch();
    if (what == "seen") push_.seen();
    return true;  // a question this program does not know: no answer
  }

  Peer& peer_;
  boost::asio::ip::address address_;
  std::optional<secure::Transport> transport_;
  std::uint64_t proof_ = 0;  // the token's generation the handshake opened under
  std::optional<DeviceLease> device_;
  std::optional<SentClock> sent_;
  std::mutex sendMu_;
  MediaFeed media_;
  // Last, so that they end first: their threads write through the members above.
  InputLane lane_{[this](const actionMsg& r, std::size_t n, ActionOutcome o) { acknowledge(r, n, o); }};
  PicturePush push_{[](const PictureWatch& w) { return frameFor(w.mon, w.width, w.quality); },
                    [this](const Frame* f) { return pushPicture(f); }};
};

constexpr std::string_view secureProtocol = "kovi-nnpsk0";

// Whether the upgrade lists the secure session among its subprotocols.
bool asksSecure(const Request& req) {
  auto range = req.equal_range("Sec-WebSocket-Protocol");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item == secureProtocol) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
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
  // The secure session proves the token inside, never in the address.
  bool secure = asksSecure(exchange.request());
  const std::uint64_t proof = pairingToken.generation();  // before the check: see DeviceLease
  if ((!secure && !checkToken(exchange)) || foreignOrigin(exchange.request()))
    return plainError(http::status::forbidden, "forbidden");
  if (!exchange.canTakeOver()) return plainError(http::status::internal_server_error, "no hijack");
  std::string key(exchange.request()["Sec-WebSocket-Key"]);
  boost::asio::ip::address address = exchange.peer();
  std::optional<TakenConnection> conn = exchange.takeOver();
  if (!conn) return std::nullopt;
  // From here the socket is ours; its destructor closes it on every way out.

  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " + wsAccept(key) + "\r\n";
  if (secure) reply += "Sec-WebSocket-Protocol: " + std::string(secureProtocol) + "\r\n";
  reply += "\r\n";
  Peer peer(*conn);
  if (peer.writeAll(asio::buffer(reply))) {
    if (secure) {
      SecureSession(peer, address).serve();
    } else {
      DeviceLease device(address, DeviceKind::plain, [&peer] { peer.cut(); }, proof, true);
      if (device.counts()) serveFrames(peer);
    }
  }
  error_code ec;
  conn->socket.shutdown(tcp::socket::shutdown_both, ec);
  return std::nullopt;
}

}  // namespace kovi
