#pragma once
// When a secure session's record was sent, on this program's clock. The
// page stamps each record ("t") with its milliseconds since its end of the
// handshake. Its clock started no earlier than ours (it starts on our
// reply) and no later than any record's arrival less that record's stamp;
// the latest start that fits every record heard so far places each send a
// little late at worst, never early, so a slow reply to the handshake makes
// no fresh tap look old.
#include <optional>

#include "control/input_queue.hpp"

namespace kovi {

class SentClock {
 public:
  explicit SentClock(InputClock::time_point handshake) : floor_(handshake) {}

  // When the record was sent: never after `arrived` (a stamp in the future
  // means it was sent as it arrived), and `arrived` itself without a stamp.
  InputClock::time_point sentAt(std::optional<double> ms, InputClock::time_point arrived);

 private:
  InputClock::time_point floor_;
  std::optional<InputClock::time_point> start_;
};

}  // namespace kovi
