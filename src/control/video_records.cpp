/*
 * Starts, feeds and ends a session's one video stream from the page's records. A start drops the
 * running stream before it tries a new one, so a start that fails leaves none, and until another
 * succeeds the other kinds are accepted without effect. Where a record is answered here, the
 * result of send_ is returned.
 */
#include "control/video_records.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cmath>
#include <string_view>

#include "screen/grab.hpp"
#include "video/video.hpp"

namespace kovi {
namespace {

// A missing or non-string field reads as empty; the view points into `o` and must not outlive it.
std::string_view text(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view{};
}

// Sizes beyond any display are the display's.
int side(const boost::json::object& o, std::string_view key) {
  // Zero stands for a size that is missing, not a number, not positive, or 16384 and above;
  // fractions are cut, so 1079.9 gives 1079 and 0.5 gives 0.
  auto* v = o.if_contains(key);
  if (!v || !v->is_number()) return 0;
  double d = v->to_number<double>();
  return std::isfinite(d) && d > 0 && d < 16384 ? static_cast<int>(d) : 0;
}

std::string record(std::string_view kind, std::string_view why) {
  boost::json::object o;
  o["rtc"] = kind;
  o["why"] = why;
  return boost::json::serialize(o);
}

}  // namespace

SessionVideo::SessionVideo(std::function<bool(std::string)> send) : send_(std::move(send)) {}
SessionVideo::~SessionVideo() = default;

void SessionVideo::stop() { stream_.reset(); }

bool SessionVideo::take(const boost::json::object& r) {
  std::string_view kind = text(r, "rtc");
  if (kind == "start") {
    stream_.reset();  // one stream a session
    const auto& support = video::support();
    if (!support.ok()) return send_(record("none", support.problem));
    auto grabber = std::make_shared<DisplayGrabber>(std::string(text(r, "mon")));
    video::Grab grab = [grabber] {
      // Two layers of nothing: the outer one means the display is lost, the inner one that its
      // image is the same.
      auto g = grabber->next();
      if (!g) return video::Grabbed{video::Grabbed::Kind::lost, {}};
      if (!*g) return video::Grabbed{video::Grabbed::Kind::same, {}};
      return video::Grabbed{video::Grabbed::Kind::image, std::move(**g)};
    };
    video::StreamOptions options;
    options.width = side(r, "w");
    options.height = side(r, "h");
    // The callback holds its own copy of send_, so it does not reach through this object.
    auto stream = video::Stream::start(options, std::move(grab), [send = send_](std::string json) { send(json); });
    // Not now (the display lost, every stream taken): the page tries again later.
    if (!stream) return send_(record("end", stream.error()));
    stream_ = std::move(*stream);
    return true;
  }
  if (!stream_) return true;  // a record of a stream that ended
  if (kind == "answer") {
    if (!stream_->answer(text(r, "sdp"))) {
      stream_.reset();
      return send_(record("end", "answer"));
    }
  } else if (kind == "ice") {
    auto* m = r.if_contains("mline");
    if (m && m->is_int64()) stream_->candidate(static_cast<int>(m->as_int64()), text(r, "cand"));
  } else if (kind == "loss") {
    auto* f = r.if_contains("f");
    if (f && f->is_number()) stream_->loss(f->to_number<double>());
  } else if (kind == "stop") {
    stream_.reset();
  }
  return true;
}

}  // namespace kovi
