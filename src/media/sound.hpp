#pragma once
// The laptop's output volume through the sound server's own command-line
// tool: PipeWire's `wpctl` on the default sink, else PulseAudio's `pactl`,
// each run through the process runner with a fixed argument list.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace kovi::media {

struct SinkVolume {
  int percent = 0;  // 0-150
  bool muted = false;
  bool operator==(const SinkVolume&) const = default;
};

inline constexpr int maxVolumePercent = 150;
int clampPercent(int64_t percent);

// The one outside dependency of the volume: the sound tool.
class SoundTool {
 public:
  virtual ~SoundTool() = default;
  virtual std::string name() const = 0;  // "wpctl", "pactl"
  virtual std::optional<SinkVolume> read() = 0;
  // `percent` is clamped to 0-150 first.
  virtual bool setPercent(int percent) = 0;
  virtual bool setMuted(bool muted) = 0;
};

// "Volume: 0.40" or "Volume: 0.40 [MUTED]", as `wpctl get-volume` prints it.
std::optional<SinkVolume> parseWpctlVolume(std::string_view out);
// The first channel's percentage of `pactl get-sink-volume`
// ("Volume: front-left: 26214 /  40% / -23.88 dB, ...").
std::optional<int> parsePactlVolume(std::string_view out);
// "Mute: yes" or "Mute: no" of `pactl get-sink-mute`.
std::optional<bool> parsePactlMute(std::string_view out);

// A slow run is given up: the tools answer in a few milliseconds.
inline constexpr std::chrono::milliseconds soundToolLimit{2000};

// `wpctl` when it is on `searchPath` (a PATH value), else `pactl`, else
// nothing; runs go through `runner`.
std::unique_ptr<SoundTool> findSoundTool(std::string_view searchPath, ProcessRunner& runner);

// The program `name` in the first directory of `searchPath` that holds it as
// an executable file; empty when none does.
std::string findProgram(std::string_view name, std::string_view searchPath);

}  // namespace kovi::media
