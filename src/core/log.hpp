#pragma once
#include <string_view>

namespace kovi {

// The process logger: one line on standard error, no date, time or source
// prefix. Each line goes out in a single write so concurrent lines never mix.
void logLine(std::string_view line);

// Standard output, same single-write rule ("[sim]", "[info]", "[update]").
void printOut(std::string_view text);

}  // namespace kovi
