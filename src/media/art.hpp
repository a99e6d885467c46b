#pragma once
// A player's cover art, made fit to send: never the address itself (the
// phone opens nothing the player names), only a small JPEG made here from
// what the address holds.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kovi::media {

// Bounds on what a player can make the program read and decode: album art
// is rarely above 3000 px or a few MB; the answer stays small on the Wi-Fi.
inline constexpr size_t maxArtSourceBytes = 8 * 1024 * 1024;
inline constexpr int maxArtSourceSide = 4096;
inline constexpr int artSide = 256;
inline constexpr int artQuality = 80;

// A JPEG of at most artSide x artSide (aspect kept) made from a JPEG or PNG
// picture in `bytes`; nothing for anything else, or a picture whose side
// is above maxArtSourceSide.
std::optional<std::string> artJpeg(std::string_view bytes);

// The local path of a "file://" address ("file:///a%20b.png", or with the
// host "localhost"), percent-decoded; nothing for any other address.
std::optional<std::string> fileUrlPath(std::string_view url);

// At most `maxBytes` of a regular file (read without following it into a
// device or a pipe); nothing when it is not one or is larger.
std::optional<std::string> readSmallFile(const std::string& path, size_t maxBytes);

// Fetches an "http://" or "https://" address, at most `maxBytes`; nothing on
// any failure.
using ArtFetch = std::function<std::optional<std::string>(const std::string& url, size_t maxBytes)>;

// The art of `url`: from a local file, or through `fetch` (when set) for
// http(s); nothing for other addresses and on every failure.
std::optional<std::string> loadArt(std::string_view url, const ArtFetch& fetch);

}  // namespace kovi::media
