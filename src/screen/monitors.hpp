#pragma once
// The display list and the display selector.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http.hpp"

namespace kovi {

struct monitor {
  int64_t ID = 0;
  int64_t Left = 0;
  int64_t Top = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool Primary = false;
  bool operator==(const monitor&) const = default;
};

inline constexpr monitor defaultMonitor{1, 0, 0, 1920, 1080, true};

std::vector<monitor> getMonitors();
monitor resolveMonitor(std::string_view selector);

// Desktop coordinates count from the first display's corner; X root
// coordinates from the root window's. Adds the first display's root position.
std::pair<int64_t, int64_t> desktopToRoot(int64_t x, int64_t y);

// {"monitors":[...]} with the keys in record order, no trailing newline.
std::string monitorsJSON(const std::vector<monitor>& list);

// "/monitors"
std::optional<Response> handleMonitors(Exchange& exchange);

}  // namespace kovi
