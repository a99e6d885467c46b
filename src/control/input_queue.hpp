#pragma once
// The laptop's one input queue: every device's input actions, from either
// socket or "/api/", take their turn one after another in the order they
// arrived. Concurrent xdotool runs from two phones interleaved their
// synthetic presses, and the X server drops a press of a button already
// down: 321 of 500 wheel clicks of two simultaneous runs arrived. An action
// runs on its caller's thread once its turn comes.
//
// Two more rules make the order sound:
// - An action that waited longer than inputStaleAfter since it arrived is
//   dropped, not run late: a desktop that froze for 30 s would otherwise
//   play back half a minute of touchpad when it woke.
// - A button held down by one device (a drag) belongs to it until it lets
//   go: another device's press, click or release of that button waits for
//   the release (or goes stale), and the device's later actions wait behind
//   it; the rest run on. A tap on a second phone no longer ends the first
//   one's drag, and its press is not swallowed by the button being down.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kovi {

using InputClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds inputStaleAfter{2000};

// Who an action comes from: one socket session each, or "" for a caller
// without a lifetime (a "/api/" request), whose presses belong to nobody,
// since nothing would ever let them go.
using InputDevice = std::string;

// What an action does to a pointer button ("left", "right", "middle").
struct ButtonUse {
  enum Kind { none, press, release, click } kind = none;
  std::string button;
};

enum class InputOutcome {
  done,    // the effect ran and said it was carried out
  failed,  // the effect ran and failed
  stale,   // dropped: it waited past inputStaleAfter
};

// Waits for the action's turn, then runs `effect` (true: carried out); stale
// when the turn has not come by `deadline` (its arrival plus
// inputStaleAfter, or less).
InputOutcome runInTurn(const InputDevice& device, InputClock::time_point deadline, const ButtonUse& use,
                       const std::function<bool()>& effect);

// Lets go of every button `device` holds, in its turn; for a device that
// has gone, however it went.
void releaseHeldBy(const InputDevice& device);

// How many actions wait for their turn now.
std::size_t inputWaiting();

// A fresh name for a socket session.
InputDevice newInputDevice();

}  // namespace kovi
