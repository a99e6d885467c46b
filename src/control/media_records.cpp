/*
 * Answers the media card's JSON records from the media hub. A parsed record either gets its
 * replies at once (state, art) or leaves a call in command_ to be run later. A "get":"media" also
 * starts the watch and keeps the two texts it sent; pending() compares the hub's state with them
 * and returns what differs, so it yields nothing before that question or after an "unwatch".
 */
#include "control/media_records.hpp"

#include <openssl/evp.h>

#include <boost/json/parse.hpp>
#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cmath>

namespace kovi {
namespace {

// The view points into `o` and must not outlive it; a missing key and a non-string value both read
// as empty.
std::string_view textOf(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

std::optional<double> numberOf(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock ends its output with a NUL it does not count, hence the extra byte: 4 bytes in
  // need 8 + 1, the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string artRecord(media::MediaHub& hub, std::string_view id) {
  auto jpeg = hub.art(id);
  boost::json::object art;
  art["id"] = id;
  // Without art the record still goes out, with an empty "jpeg", so the question is answered.
  art["jpeg"] = jpeg ? base64(*jpeg) : std::string();
  boost::json::object record;
  record["art"] = std::move(art);
  return boost::json::serialize(record);
}

// The call `record` asks of the hub; empty when it asks none.
std::function<bool(media::MediaHub&)> commandOf(const boost::json::object& o, std::string_view what) {
  using media::MediaCommand;
  using media::MediaHub;
  auto player = [](MediaCommand c, double seconds = 0) {
    // Captured by value: the call runs after the parsed record is gone.
    return [c, seconds](MediaHub& hub) { return hub.command(c, seconds); };
  };
  if (what == "play_pause") return player(MediaCommand::playPause);
  if (what == "next") return player(MediaCommand::next);
  if (what == "previous") return player(MediaCommand::previous);
  if (what == "seek") {
    if (auto by = numberOf(o, "by")) return player(MediaCommand::seekBy, *by);
    if (auto to = numberOf(o, "to")) return player(MediaCommand::seekTo, *to);
  } else if (what == "volume") {
    if (auto p = numberOf(o, "percent"); p && std::isfinite(*p)) {
      // NaN passes through clamp, and casting it or a huge double to an integer is undefined,
      // hence both checks. 1e300 becomes 1000, 42.9 becomes 42.
      auto percent = static_cast<int64_t>(std::clamp(*p, -1.0, 1000.0));
      return [percent](MediaHub& hub) { return hub.setVolume(percent); };
    }
  } else if (what == "mute") {
    const auto* m = o.if_contains("muted");
    if (m && m->is_bool()) return [muted = m->as_bool()](MediaHub& hub) { return hub.setMuted(muted); };
  }
  return {};
}

}  // namespace

// nullopt means the record is not the card's; an empty list means it was taken and has no reply,
// as for a command.
std::optional<std::vector<std::string>> MediaFeed::take(const boost::json::object& o) {
  std::string_view get = textOf(o, "get");
  bool command = o.contains("media");
  if (get != "media" && get != "art" && !command) return std::nullopt;
  std::vector<std::string> replies;
  media::MediaHub* hub = media::mediaHub();
  if (!hub) {
    // No hub: the card keeps its plain keys, as with no session bus.
    if (get == "media") replies.push_back(media::mediaRecord(false, nullptr, 0, ""));
    return replies;
  }
  if (textOf(o, "media") == "unwatch") {
    watch_.reset();
  } else if (get == "media") {
    if (!watch_) watch_ = hub->watch();
    sentMedia_ = hub->mediaJson();
    sentVolume_ = hub->volumeJson();
    replies = {sentMedia_, sentVolume_};
  } else if (get == "art") {
    replies.push_back(artRecord(*hub, textOf(o, "id")));
  } else if (auto call = commandOf(o, textOf(o, "media"))) {
    // The hub as it is when the command's turn comes.
    command_ = [call = std::move(call)] {
      media::MediaHub* now = media::mediaHub();
      return now && call(*now);
    };
  }
  return replies;
}

std::optional<std::vector<std::string>> MediaFeed::take(std::string_view payload) {
  // Only an object that names one of the card's keys is parsed twice.
  if (payload.find("\"get\"") == std::string_view::npos && payload.find("\"media\"") == std::string_view::npos)
    return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(payload, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return take(v.as_object());
}

std::vector<std::string> MediaFeed::pending() {
  std::vector<std::string> out;
  media::MediaHub* hub = media::mediaHub();
  if (!watch_ || !hub) return out;
  // Drained before the state is read: in the other order, a change landing between the two could
  // lose its signal unseen.
  watch_->drain();
  std::string m = hub->mediaJson(), v = hub->volumeJson();
  // Compared as text, so a state that changed and changed back since the last call sends nothing.
  if (m != sentMedia_) out.push_back(sentMedia_ = std::move(m));
  if (v != sentVolume_) out.push_back(sentVolume_ = std::move(v));
  return out;
}

}  // namespace kovi
