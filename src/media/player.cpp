#include "media/player.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "core/text.hpp"

namespace kovi::media {

const PlayerInfo* activePlayer(const std::vector<PlayerInfo>& players) {
  const PlayerInfo* best = nullptr;
  for (const auto& p : players) {
    if (!best) {
      best = &p;
      continue;
    }
    bool playing = p.status == "Playing", bestPlaying = best->status == "Playing";
    if (playing != bestPlaying) {
      if (playing) best = &p;
      continue;
    }
    if (p.changed > best->changed) best = &p;
  }
  return best;
}

std::string cleanText(std::string_view text, size_t maxBytes) {
  static constexpr std::string_view ellipsis = "\u2026";
  std::string out;
  out.reserve(std::min(text.size(), maxBytes + ellipsis.size()));
  for (size_t at = 0; at < text.size();) {
    Utf8Char c = decodeUtf8(text, at);
    at += c.length;
    char32_t v = c.value;
    if (v == '\t' || v == '\n' || v == '\r') v = ' ';
    if (v < 0x20 || (v >= 0x7F && v <= 0x9F)) continue;
    size_t before = out.size();
    appendUtf8(out, v);
    if (out.size() > maxBytes) {
      out.resize(before);
      out += ellipsis;
      return out;
    }
  }
  return out;
}

std::string playerShortName(std::string_view busName) {
  static constexpr std::string_view prefix = "org.mpris.MediaPlayer2.";
  if (busName.starts_with(prefix)) busName.remove_prefix(prefix.size());
  busName = busName.substr(0, busName.find('.'));
  return cleanText(busName, 64);
}

std::string mediaRecord(bool bus, const PlayerInfo* active, size_t players, std::string_view artId) {
  boost::json::object m;
  m["bus"] = bus;
  m["players"] = players;
  if (active) {
    const PlayerInfo& p = *active;
    m["player"] = playerShortName(p.name);
    m["title"] = cleanText(p.title);
    m["artist"] = cleanText(p.artist);
    m["album"] = cleanText(p.album);
    m["status"] = p.status == "Playing" || p.status == "Paused" ? p.status : std::string("Stopped");
    // Seconds, with the millisecond kept: the bar moves smoothly between reports.
    m["length"] = static_cast<double>(std::max<int64_t>(p.lengthUs, 0) / 1000) / 1000.0;
    m["position"] = static_cast<double>(std::max<int64_t>(p.positionUs, 0) / 1000) / 1000.0;
    m["rate"] = p.rate > 0 && p.rate < 100 ? p.rate : 1.0;
    m["canNext"] = p.canNext;
    m["canPrevious"] = p.canPrevious;
    m["canSeek"] = p.canSeek && p.lengthUs > 0;
    m["art"] = std::string(artId);
  }
  boost::json::object record;
  record["media"] = std::move(m);
  return boost::json::serialize(record);
}

}  // namespace kovi::media
