#include "control/secure_session.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/devices.hpp"
#include "control/phones.hpp"
#include "control/file_offer.hpp"
#include "control/file_receive.hpp"
#include "control/picture_ask.hpp"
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

const std::string refusedClose = std::string("\x11\x33", 2) + "forbidden";  // 4403

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class SecureSession : public RecordSource {
 public:
  SecureSession(Peer& peer, boost::asio::ip::address address, std::optional<std::string> phone)
      : peer_(peer), address_(std::move(address)), phone_(std::move(phone)) {
    push_ = &pushing_.emplace([](const PictureWatch& w) { return frameFor(w.mon, w.width, w.quality, w.crop); },
                              [this](const Frame* f) { return pushPicture(f); });
    video_.emplace([this](std::string json) {
      if (sendJson(json)) return true;
      peer_.cut();
      return false;
    });
  }

  ~SecureSession() {
    if (ticket_) phoneBook()->detach(ticket_);
  }

  void serve() {
    // Nothing has proven the token yet: a stranger's socket, with a deadline
    // from the 101 to the first record.
    peer_.strangerUntil(Clock::now() + peer_.conn().stranger);
    if (phone_ && !phoneBook()) {  // nowhere to keep phones: none is known
      peer_.write(0x88, refusedClose);
      return;
    }
    if (phone_ && !phoneBook()->attemptAllowed(address_, std::chrono::steady_clock::now())) {
      // Unheard, and said apart from a refusal: the phone keeps its key.
      static const std::string busy = std::string("\x11\x4d", 2) + "too many attempts";
      peer_.write(0x88, busy);
      return;
    }
    if (!handshake()) return;
    serveRecords(*this);
  }

  // The opened JSON of the next message; the first one that opens makes the
  // socket a device.
  std::optional<std::string_view> next(const WhileWaiting& waiting) override {
    for (;;) {
      auto json = nextMessage(waiting);
      if (!json) return std::nullopt;
      if (!*json) continue;  // a file's, answered
      return *json;
    }
  }

  // The next record's JSON, or nothing inside for a file's record or piece,
  // which is answered here, on the reading thread: the input lane never
  // waits behind a file.
  std::optional<std::optional<std::string_view>> nextMessage(const WhileWaiting& waiting) {
    auto frame = nextFrame(device_ ? fileMessageBytes : wsMaxPayload, waiting);
    if (!frame) return std::nullopt;
    const std::size_t size = frame->size();
    auto plain = transport_->receive.open(*frame);
    if (!plain) return std::nullopt;
    plain_ = std::move(*plain);
    auto inner = secure::readInner(plain_);
    if (device_ && inner && inner->kind == secure::Kind::file) {
      if (!send(files_.piece(inner->fileId, inner->offset, inner->data))) return std::nullopt;
      return std::optional<std::string_view>();
    }
    // Only a piece is longer than a record may be.
    if (!inner || inner->kind != secure::Kind::json || size > wsMaxPayload) return std::nullopt;
    if (!device_) {
      // The page holds the handshake's key: only now is it a device.
      peer_.proven();
      device_.emplace(address_, DeviceKind::secure, [this] { peer_.cut(); }, proof_);
      if (!device_->counts()) return std::nullopt;
      if (phone_ && !phoneCameBack()) return std::nullopt;
      if (!phone_) printOut("[info] secure session from " + address_.to_string() + "\n");
    }
    json_ = inner->json;
    if (auto replies = files_.record(inner->json)) {
      if (!send(*replies)) return std::nullopt;
      return std::optional<std::string_view>();
    }
    if (auto goesOn = offer_.record(inner->json)) {
      if (!*goesOn) return std::nullopt;
      return std::optional<std::string_view>();
    }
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

  std::vector<std::string> forClip(ClipFeed& clip, std::string_view bytes) override {
    return clip.take(bytes, [this](std::string answer) {
      if (!sendJson(answer)) peer_.cut();
    });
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
    if (auto replies = phoneRecord(json_, r.actionText, r.question ? std::string_view(r.question->get) : "", address_, self_)) {
      if (self_ && !ticket_) ticket_ = phoneBook()->attach(*self_, [this] { peer_.cut(); });
      return send(*replies);
    }
    if (r.rtc) return takeVideo();
    if (r.question) return answer(*r.question);
    if (auto replies = sessionCommand(r.actionText, *device_)) return send(*replies);
    return std::nullopt;
  }
  bool answer(const recordQuestion& q);

  bool answerDevices(const recordQuestion&) {
    // Asked every few seconds: a phone forgotten from the laptop's command
    // line meanwhile is ended here.
    if (self_ && !(phoneBook() && phoneBook()->remembered(*self_))) return false;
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
    auto asked = pictureAsked(q);
    if (!asked) return sendJson("{\"frame\":\"none\"}");
    Frame f = frameFor(asked->mon, asked->width, asked->quality, asked->crop);
    // As "/frame" answers If-None-Match: the page keeps what it has.
    if (!f.etag.empty() && q.have == f.etag) return sendJson("{\"frame\":\"same\"}");
    auto head = secure::pictureHead(f.etag);
    if (!head || !f.jpeg) return sendJson("{\"frame\":\"none\"}");
    return send({*head, *f.jpeg});
  }
  bool answerWatch(const recordQuestion& q) {
    auto asked = pictureAsked(q);
    if (!asked) return sendJson("{\"frame\":\"none\"}");
    return push_->watch(std::move(*asked));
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

  // A phone's key, or for an id not remembered a random one, which opens
  // nothing in the same time.
  secure::Key phonePsk() {
    std::optional<PhoneKey> key = phoneBook()->keyOf(*phone_);
    secure::Key k{};
    if (key) std::copy(key->begin(), key->end(), k.begin());
    else RAND_bytes(k.data(), static_cast<int>(k.size()));
    secure::Key psk = secure::pskFromPhoneKey(k);
    OPENSSL_cleanse(k.data(), k.size());
    return psk;
  }

  // The phone's session counts: its line, its last-seen time, its session
  // kept for forgetting, and the current token for everything else.
  bool phoneCameBack() {
    auto name = phoneBook()->cameBack(*phone_, address_.to_string(), unixSeconds());
    if (!name) return false;  // forgotten while its handshake ran
    self_ = *phone_;
    ticket_ = phoneBook()->attach(*self_, [this] { peer_.cut(); });
    printOut("[info] remembered phone " + escapeControls(*name) + " from " + address_.to_string() + "\n");
    boost::json::object o{{"token", pairingToken.get()}};
    return sendJson(boost::json::serialize(o));
  }

  bool handshake() {
    auto first = nextFrame(secure::handshakeSize, WhileWaiting{});
    if (!first) return false;
    // The token as message 1 arrives, not as the socket opened: a new
    // pairing code made meanwhile refuses the old one here too.
    auto token = pairingToken.snapshot();
    proof_ = token.generation;
    secure::Handshake hs(secure::Handshake::Role::responder,
                         phone_ ? phonePsk() : secure::pskFromToken(token.token),
                         phone_ ? secure::phonePrologue(*phone_) : std::string(secure::sessionPrologue));
    if (first->size() != secure::handshakeSize || !hs.read(*first)) {
      if (phone_) phoneBook()->attemptFailed(address_, std::chrono::steady_clock::now());
      // A close the page can read: the token is refused, not the network lost.
      peer_.write(0x88, refusedClose);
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
  std::optional<std::string> phone_;  // the remembered phone's id it opens with
  std::optional<std::string> self_;   // the phone it is, once known
  std::uint64_t ticket_ = 0;          // its place among the phones' sessions
  std::string_view json_;             // the last record, in plain_
  std::optional<SentClock> sent_;
  std::mutex sendMu_;
  std::string plain_;  // the last message opened, which next() points into
  FileReceiver files_;  // the one file on its way, the reading thread's
  // The one file on its way to the page, sent from the reading thread as
  // the page acknowledges its pieces.
  struct OfferOut : FileOffer::Out {
    explicit OfferOut(SecureSession& s) : session(s) {}
    bool json(std::string_view record) override { return session.sendJson(record); }
    bool piece(std::uint32_t id, std::uint64_t offset, std::string_view data) override {
      return session.send({secure::fileInner(id, offset, {}), data});
    }
    SecureSession& session;
  } offerOut_{*this};
  FileOffer offer_{downloadFolder, offerOut_};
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

void serveSecureSession(Peer& peer, boost::asio::ip::address address, std::optional<std::string> phone) {
  SecureSession(peer, std::move(address), std::move(phone)).serve();
}

}  // namespace kovi
