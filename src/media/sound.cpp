#include "media/sound.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "core/text.hpp"

namespace kovi::media {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A decimal fraction of up to 1e6 ("0.40", "1", "1.5"), no sign, no exponent.
std::optional<double> parseFraction(std::string_view s) {
  if (s.empty() || s.size() > 16) return std::nullopt;
  double whole = 0, scale = 1;
  bool point = false, digits = false;
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (point) {
      scale /= 10;
      whole += (c - '0') * scale;
    } else {
      whole = whole * 10 + (c - '0');
    }
  }
  if (!digits || whole > 1e6) return std::nullopt;
  return whole;
}

class Wpctl final : public SoundTool {
 public:
  Wpctl(std::string path, ProcessRunner& runner) : path_(std::move(path)), runner_(runner) {}
  std::string name() const override { return "wpctl"; }
  std::optional<SinkVolume> read() override {
    auto out = runner_.output(path_, {"get-volume", sink}, soundToolLimit);
    if (!out) return std::nullopt;
    return parseWpctlVolume(*out);
  }
  bool setPercent(int percent) override {
    char value[16];
    std::snprintf(value, sizeof value, "%.2f", clampPercent(percent) / 100.0);
    return ran(runner_.run(path_, {"set-volume", sink, value}, soundToolLimit));
  }
  bool setMuted(bool muted) override {
    return ran(runner_.run(path_, {"set-mute", sink, muted ? "1" : "0"}, soundToolLimit));
  }

 private:
  static constexpr const char* sink = "@DEFAULT_AUDIO_SINK@";
  static bool ran(const std::expected<int, std::string>& r) { return r && *r == 0; }
  std::string path_;
  ProcessRunner& runner_;
};

class Pactl final : public SoundTool {
 public:
  Pactl(std::string path, ProcessRunner& runner) : path_(std::move(path)), runner_(runner) {}
  std::string name() const override { return "pactl"; }
  std::optional<SinkVolume> read() override {
    auto volume = runner_.output(path_, {"get-sink-volume", sink}, soundToolLimit);
    auto mute = runner_.output(path_, {"get-sink-mute", sink}, soundToolLimit);
    if (!volume || !mute) return std::nullopt;
    auto percent = parsePactlVolume(*volume);
    auto muted = parsePactlMute(*mute);
    if (!percent || !muted) return std::nullopt;
    return SinkVolume{*percent, *muted};
  }
  bool setPercent(int percent) override {
    std::string value = std::to_string(clampPercent(percent)) + "%";
    return ran(runner_.run(path_, {"set-sink-volume", sink, value}, soundToolLimit));
  }
  bool setMuted(bool muted) override {
    return ran(runner_.run(path_, {"set-sink-mute", sink, muted ? "1" : "0"}, soundToolLimit));
  }

 private:
  static constexpr const char* sink = "@DEFAULT_SINK@";
  static bool ran(const std::expected<int, std::string>& r) { return r && *r == 0; }
  std::string path_;
  ProcessRunner& runner_;
};

}  // namespace

int clampPercent(int64_t percent) {
  return static_cast<int>(std::clamp<int64_t>(percent, 0, maxVolumePercent));
}

std::optional<SinkVolume> parseWpctlVolume(std::string_view out) {
  out = trimmed(out.substr(0, out.find('\n')));
  static constexpr std::string_view head = "Volume: ";
  if (!out.starts_with(head)) return std::nullopt;
  out.remove_prefix(head.size());
  std::string_view number = out.substr(0, out.find(' '));
  auto value = parseFraction(number);
  if (!value) return std::nullopt;
  std::string_view rest = trimmed(out.substr(number.size()));
  if (!rest.empty() && rest != "[MUTED]") return std::nullopt;
  return SinkVolume{clampPercent(std::llround(*value * 100)), rest == "[MUTED]"};
}

std::optional<int> parsePactlVolume(std::string_view out) {
  out = out.substr(0, out.find('\n'));
  if (!out.starts_with("Volume:")) return std::nullopt;
  size_t percent = out.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  size_t start = percent;
  while (start > 0 && out[start - 1] >= '0' && out[start - 1] <= '9') --start;
  auto value = parseDecimal(out.substr(start, percent - start));
  if (!value) return std::nullopt;
  return clampPercent(*value);
}

std::optional<bool> parsePactlMute(std::string_view out) {
  out = trimmed(out.substr(0, out.find('\n')));
  if (out == "Mute: yes") return true;
  if (out == "Mute: no") return false;
  return std::nullopt;
}

std::string findProgram(std::string_view name, std::string_view searchPath) {
  while (true) {
    size_t colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    if (!dir.empty()) {
      std::string path = std::string(dir) + "/" + std::string(name);
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
    if (colon == std::string_view::npos) return {};
    searchPath.remove_prefix(colon + 1);
  }
}

std::unique_ptr<SoundTool> findSoundTool(std::string_view searchPath, ProcessRunner& runner) {
  if (auto path = findProgram("wpctl", searchPath); !path.empty()) return std::make_unique<Wpctl>(path, runner);
  if (auto path = findProgram("pactl", searchPath); !path.empty()) return std::make_unique<Pactl>(path, runner);
  return nullptr;
}

}  // namespace kovi::media
