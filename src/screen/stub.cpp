// Placeholder until the screen view lands.
#include "screen/frame.hpp"
#include "screen/monitors.hpp"
namespace kovi {
std::vector<monitor> getMonitors() { return {defaultMonitor}; }
// The name is ignored, so a lookup cannot fail.
monitor resolveMonitor(std::string_view) { return defaultMonitor; }
// Identity mapping: desktop and root coordinates coincide here.
std::pair<int64_t, int64_t> desktopToRoot(int64_t x, int64_t y) { return {x, y}; }
std::optional<Response> handleMonitors(Exchange&) { return plainError(http::status::not_found, "404 page not found"); }
std::string captureFrame(std::string_view, int64_t, int64_t) { return {}; }
// The function-local static outlives the call, so the returned reference stays valid for callers
// that keep it.
const std::string& placeholderJPEG() { static const std::string empty; return empty; }
std::optional<Response> handleFrame(Exchange&) { return plainError(http::status::not_found, "404 page not found"); }
}  // namespace kovi
