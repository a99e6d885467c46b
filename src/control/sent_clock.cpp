#include "control/sent_clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kovi {

InputClock::time_point SentClock::sentAt(std::optional<double> ms, InputClock::time_point arrived) {
  // A stamp beyond a day is nonsense, not a session: no older than arrival.
  if (!ms || !std::isfinite(*ms) || *ms < 0 || *ms > 86'400'000.0) return arrived;
  const auto since = std::chrono::duration_cast<InputClock::duration>(std::chrono::duration<double, std::milli>(*ms));
  const auto fits = arrived - since;
  // Sent before the session began, on our clock: a page clock ahead of
  // ours, which teaches nothing; as sent when it arrived.
  if (fits < floor_) return arrived;
  start_ = start_ ? std::min(*start_, fits) : fits;
  return std::min(arrived, *start_ + since);
}

}  // namespace kovi
