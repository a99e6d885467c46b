#include "control/websocket.hpp"

#include <openssl/evp.h>

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/devices.hpp"
#include "control/record_source.hpp"
#include "control/secure_session.hpp"
#include "control/ws_message.hpp"
#include "control/ws_peer.hpp"
#include "core/state.hpp"
#include "core/token.hpp"

namespace kovi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The plain socket's records: its text and binary frames, the token proven
// by the upgrade. It is served until the peer closes, a read fails, a close
// frame arrives, a frame announces more than wsMaxPayload, a write misses
// its deadline or the peer stays silent past its limit.
class PlainRecords : public RecordSource {
 public:
  explicit PlainRecords(Peer& peer) : peer_(peer) {}

  std::optional<std::string_view> next(const WhileWaiting& waiting) override {
    for (;;) {
      auto frame = peer_.nextFrame(wsMaxPayload, waiting);
      if (!frame) return std::nullopt;
      switch (frame->opcode) {
        case 1:
        case 2:
          payload_ = std::move(frame->payload);
          return payload_;
        case 8:
          return std::nullopt;
        default:
          break;
      }
    }
  }

  // All of them in one write.
  void acknowledge(std::string_view ack, std::size_t count) override {
    std::string frame = wsMessageHeader(0x81, ack.size());
    frame += ack;
    std::string bytes;
    bytes.reserve(frame.size() * count);
    for (std::size_t i = 0; i < count; ++i) bytes += frame;
    if (!peer_.writeAll(asio::buffer(bytes))) peer_.cut();
  }

  bool send(const std::vector<std::string>& records) override {
    for (const auto& r : records)
      if (!peer_.write(0x81, r)) return false;
    return true;
  }

  // Looked for by its keys spelt out, then parsed once more.
  std::optional<std::vector<std::string>> forCard(MediaFeed& media, std::string_view bytes,
                                                  const socketRecord&) override {
    return media.take(bytes);
  }

 private:
  Peer& peer_;
  std::string payload_;
};

constexpr std::string_view secureProtocol = "kovi-nnpsk0";
constexpr std::string_view phoneProtocol = "kovi-phone.";

// Whether the upgrade lists the secure session among its subprotocols; a
// remembered phone names its id in one more, `kovi-phone.<id>`.
bool asksSecure(const Request& req, std::optional<std::string>* phone = nullptr) {
  bool secure = false;
  auto range = req.equal_range("Sec-WebSocket-Protocol");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item == secureProtocol) secure = true;
      if (phone && item.starts_with(phoneProtocol)) *phone = std::string(item.substr(phoneProtocol.size()));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return secure;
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
  std::optional<std::string> phone;
  bool secure = asksSecure(exchange.request(), &phone);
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
      serveSecureSession(peer, address, phone);
    } else {
      DeviceLease device(address, DeviceKind::plain, [&peer] { peer.cut(); }, proof, true);
      PlainRecords records(peer);
      if (device.counts()) serveRecords(records);
    }
  }
  error_code ec;
  conn->socket.shutdown(tcp::socket::shutdown_both, ec);
  return std::nullopt;
}

}  // namespace kovi
