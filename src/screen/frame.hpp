#pragma once
// One-shot capture, scale and JPEG encoding of a display.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace kovi {

std::string captureFrame(std::string_view selector, int64_t width, int64_t quality);
const std::string& placeholderJPEG();

// "/frame"
std::optional<Response> handleFrame(Exchange& exchange);

}  // namespace kovi
