#pragma once
#include <string>
#include <string_view>

namespace kovi {

// The process logger: one line on standard error, no date, time or source
// prefix. Each line goes out in a single write so concurrent lines never mix.
void logLine(std::string_view line);

// Client-supplied text made safe to print: C0 controls, DEL and C1 controls
// (U+0080 to U+009F), bytes that are not UTF-8 and the backslash itself come
// out as "\xNN", "\u00NN" or "\\", so a client can neither forge a line
// nor drive the terminal. Everything else, other scripts included, is kept.
std::string escapeControls(std::string_view text);

// Standard output, same single-write rule ("[sim]", "[info]", "[update]").
void printOut(std::string_view text);

}  // namespace kovi
