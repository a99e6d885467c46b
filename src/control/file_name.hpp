#pragma once
// The names a file sent from the phone is saved under: pure, bytes in,
// names out. The phone's name is only a wish; nothing of it can leave the
// download folder, hide the file or carry a terminal's control codes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kovi {

// Longest name kept, in bytes: with " (999)" and ".part" it stays under the
// 255 bytes of a name on Linux's file systems.
inline constexpr std::size_t maxSavedName = 200;

// The phone's name reduced to a safe base name: what follows its last "/" or
// "\", without control characters (C0, DEL, C1) or invalid UTF-8, without
// leading dots or spaces nor trailing ones, at most maxSavedName bytes with
// its extension kept; "file" when nothing is left.
std::string safeFileName(std::string_view name);

// The n-th name to try for `safe` (a result of safeFileName): itself for 0,
// then "stem (n).ext".
std::string numberedName(std::string_view safe, unsigned n);

}  // namespace kovi
