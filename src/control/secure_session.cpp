#include "control/secure_session.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/devices.hpp"
#include "control/picture_push.hpp"
#include "control/record_source.hpp"
#include "control/sent_clock.hpp"
#include "control/video_records.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "screen/frame.hpp"
#include "screen/monitors.hpp"
#include "secure/message.hpp"
#include "secure/noise.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

using Clock = Peer::Clock;

class SecureSession : public RecordSource {
 public:
  SecureSession(Peer& peer, boost::asio::ip::address address) : peer_(peer), address_(std::move(address)) {
    push_ = &pushing_.emplace([](const PictureWatch& w) { return frameFor(w.mon, w.width, w.quality); },
                              [this](const Frame* f) { return pushPicture(f); });
    video_.emplace([this](std::string json) {
      if (sendJson(json)) return true;
      peer_.cut();
      return false;
    });
  }

  void serve() {
    // Nothing has proven the token yet: a stranger's socket, with a deadline
    // from the 101 to the first record.
    peer_.strangerUntil(Clock::now() + peer_.conn().stranger);
    if (!handshake()) return;
    serveRecords(*this);
  }

  // The opened JSON of the next message; the first one that opens makes the
  // socket a device.
  std::optional<std::string_view> next(const WhileWaiting& waiting) override {
    auto frame = nextFrame(wsMaxPayload, waiting);
    if (!frame) return std::nullopt;
    auto plain = transport_->receive.open(*frame);
    if (!plain) return std::nullopt;
    plain_ = std::move(*plain);
    auto inner = secure::readInner(plain_);
    if (!inner || inner->kind != secure::Kind::json) return std::nullopt;
    if (!device_) {
      // The page holds the handshake's key: only now is it a device.
      peer_.proven();
      device_.emplace(address_, DeviceKind::secure, [this] { peer_.cut(); }, proof_);
      if (!device_->counts()) return std::nullopt;
      printOut("[info] secure session from " + address_.to_string() + "\n");
    }
    json_ = inner->json;
    return inner->json;
  }

  void acknowledge(std::string_view ack, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i)
      if (!sendJson(ack)) return peer_.cut();
  }

  bool send(const std::vector<std::string>& records) override {
    for (const auto& r : records)
      if (!sendJson(r)) return false;
    return true;
  }

  // Questions carry send times too: they teach the clock early.
  InputClock::time_point sentAt(const socketRecord& r) override {
    if (!r.object) return InputClock::time_point::max();
    return sent_->sentAt(r.action ? r.action->Sent : std::nullopt, InputClock::now());
  }

  // Parsed once more, as a value, only when it names the card's keys.
  std::optional<std::vector<std::string>> forCard(MediaFeed& media, std::string_view bytes,
                                                  const socketRecord& r) override {
    bool card = r.media || (r.question && (r.question->get == "media" || r.question->get == "art"));
    if (!r.object || !card) return std::nullopt;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(bytes, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return media.take(v.as_object());
  }

  // The push stops before the lane's last acknowledgements, as it ends
  // first of the session's threads.
  void ended() override {
    video_.reset();
    pushing_.reset();
  }

  // Its questions, then the devices' commands.
  std::optional<bool> answer(const socketRecord& r) override {
    if (!r.object) return true;  // dropped, as on the plain socket
    if (r.rtc) return takeVideo();
    if (r.question) return answer(*r.question);
    if (auto replies = sessionCommand(r.actionText, *device_)) return send(*replies);
    return std::nullopt;
  }
  bool answer(const recordQuestion& q);

  bool answerDevices(const recordQuestion&) {
    return sendJson(devicesRecord(*device_));
  }
  bool answerMonitors(const recordQuestion&) {
    return sendJson("{\"monitors\":" + monitorsJSON(getMonitors()) + "}");
  }
  bool answerUpdate(const recordQuestion&) {
    if (selfUpdate) maybeRecheck();
    return sendJson("{\"update\":" + updateJSON() + "}");
  }
  bool answerFrame(const recordQuestion& q) {
    Frame f = frameFor(q.mon, q.w == 0 ? defaultFrameWidth : q.w, q.q == 0 ? defaultFrameQuality : q.q);
    // As "/frame" answers If-None-Match: the page keeps what it has.
    if (!f.etag.empty() && q.have == f.etag) return sendJson("{\"frame\":\"same\"}");
    auto head = secure::pictureHead(f.etag);
    if (!head || !f.jpeg) return sendJson("{\"frame\":\"none\"}");
    return send({*head, *f.jpeg});
  }
  bool answerWatch(const recordQuestion& q) {
    return push_->watch(
        {q.mon, q.w == 0 ? defaultFrameWidth : q.w, q.q == 0 ? defaultFrameQuality : q.q, q.have});
  }
  bool answerUnwatch(const recordQuestion&) {
    push_->unwatch();
    return true;
  }
  bool answerSeen(const recordQuestion&) {
    push_->seen();
    return true;
  }

 private:
  bool takeVideo() {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(json_, ec);
    if (ec || !v.is_object()) return true;
    return video_->take(v.as_object());
  }

  // On the push's thread: a picture, or nullptr for "still".
  bool pushPicture(const Frame* f) {
    auto head = f ? secure::pictureHead(f->etag) : std::nullopt;
    if (f && !head) {  // a tag no head can carry: nothing to wait for
      push_->seen();
      return true;
    }
    bool ok = head ? send({*head, *f->jpeg}) : sendJson("{\"frame\":\"still\"}");
    if (!ok) peer_.cut();
    return ok;
  }

  // The next binary frame's payload; nothing when the socket ends or sends
  // what the session does not allow.
  std::optional<std::string> nextFrame(std::size_t bound, const WhileWaiting& waiting) {
    for (;;) {
      auto frame = peer_.nextFrame(bound, waiting);
      if (!frame) return std::nullopt;
      switch (frame->opcode) {
        case 2:
          return std::move(frame->payload);
        case 10:
          break;
        default:  // close, text, fragments: none belongs in a session
          return std::nullopt;
      }
    }
  }

  bool handshake() {
    auto first = nextFrame(secure::handshakeSize, WhileWaiting{});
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
    return peer_.writeAll(boost::asio::buffer(frame));
  }

  bool sendJson(std::string_view json) {
    const char kind = static_cast<char>(secure::Kind::json);
    return send({std::string_view(&kind, 1), json, secure::jsonPadding(json.size())});
  }

  Peer& peer_;
  boost::asio::ip::address address_;
  std::optional<secure::Transport> transport_;
  std::uint64_t proof_ = 0;  // the token's generation the handshake opened under
  std::optional<DeviceLease> device_;
  std::optional<SentClock> sent_;
  std::mutex sendMu_;
  std::string plain_;  // the last message opened, which next() points into
  std::string_view json_;  // its record
  // Last, so that it ends first: its thread writes through the members
  // above. Ended with the records, before the lane's last acknowledgements;
  // its own thread reaches it through push_ while the optional ends it.
  std::optional<PicturePush> pushing_;
  PicturePush* push_ = nullptr;
  // Its stream's threads send through the members above.
  std::optional<SessionVideo> video_;
};

// The session's questions, {"get":…}: the count of connected devices, and
// what "/monitors", "/update" and "/frame" serve, and the pushed pictures'
// watch with its flow control.
struct Question {
  std::string_view get;
  bool (SecureSession::*answer)(const recordQuestion&);
};

constexpr Question questions[] = {
    {"devices", &SecureSession::answerDevices},
    {"monitors", &SecureSession::answerMonitors},
    {"update", &SecureSession::answerUpdate},
    {"frame", &SecureSession::answerFrame},
    {"watch", &SecureSession::answerWatch},
    {"unwatch", &SecureSession::answerUnwatch},
    {"seen", &SecureSession::answerSeen},
};

bool SecureSession::answer(const recordQuestion& q) {
  for (const auto& question : questions)
    if (question.get == q.get) return (this->*question.answer)(q);
  return true;  // a question this program does not know: no answer
}

}  // namespace

void serveSecureSession(Peer& peer, boost::asio::ip::address address) { SecureSession(peer, std::move(address)).serve(); }

}  // namespace kovi
