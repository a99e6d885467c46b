#pragma once
// The action record and its one dispatcher, shared by both control channels.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/input_queue.hpp"

namespace kovi {

struct monitor;

struct actionMsg {
  std::string Action;
  std::string Token;
  double Dx = 0;
  double Dy = 0;
  std::string Button;
  bool Double = false;
  double Nx = 0;
  double Ny = 0;
  std::string Mon;
  std::string Key;
  std::vector<std::string> Keys;
  std::string Text;
  std::string Site;
  std::string URL;
  // "t": when the page sent it, in ms on the secure session's clock.
  std::optional<double> Sent;
};

extern const std::map<std::string, std::string> actionKeys;

// Nothing when the bytes are not one valid action record.
std::optional<actionMsg> decodeActionMsg(std::string_view bytes);

// A question the secure session answers, {"get":…}: its fields as a JSON
// value would give them (the last of each key, spelt exactly; "" or 0 when
// of another type).
struct recordQuestion {
  std::string get;
  std::string mon;
  std::string have;
  std::string crop;  // "x,y,w,h" of the display, for a picture of part of it
  int64_t w = 0;
  int64_t q = 0;
};

// One record from a socket, read in one pass of the parser.
struct socketRecord {
  bool object = false;                    // valid JSON, and an object
  std::optional<recordQuestion> question;  // when the object holds "get"
  bool media = false;                      // when it holds "media", as the card's commands do
  bool clip = false;                       // when it holds "clip", as the shared clipboard's records do
  bool rtc = false;                        // when it holds "rtc", as the video's records do
  std::string actionText;                  // "action" spelt exactly, as a JSON value gives it
  std::optional<actionMsg> action;         // as decodeActionMsg gives it
};
socketRecord decodeSocketRecord(std::string_view bytes);

// What became of a record.
enum class ActionOutcome {
  unknown,  // no such action: not handled
  done,
  failed,   // the desktop refused or did not answer in time
  stale,    // its turn in the input queue came too late: not run
};

// Where a record comes from, for the input queue: the device, and when the
// record arrived.
struct ActionOrigin {
  InputDevice device;
  InputClock::time_point arrived = InputClock::now();
};

// How long a streamed pointer record from a caller without a lane waits for
// its turn.
inline constexpr std::chrono::milliseconds streamedPatience{250};

// Carries the record out; input actions take their turn in the input queue.
ActionOutcome carryOut(const actionMsg& record, const ActionOrigin& origin);

// True when the action name is known, whatever the effect's outcome; as
// carryOut from a caller that holds nothing.
bool handleAction(const actionMsg& record);

// A scroll run of `run` wheel steps (whole, up positive) with a further
// record's `dy` joined to it, truncated as it would be alone; nothing when
// that record goes the other way or would take the run past
// maxScrollClicks, so that it starts the next run and no step is lost.
std::optional<double> joinScroll(double run, double dy);

// The desktop point "click_at" clicks: the display's corner plus its size
// times the fractions, each product truncated toward zero.
std::pair<int64_t, int64_t> clickAtPoint(const monitor& m, double nx, double ny);
// The desktop point "move_at" moves to: as "click_at", held inside the display.
std::pair<int64_t, int64_t> moveAtPoint(const monitor& m, double nx, double ny);
// The desktop point "click_center" clicks.
std::pair<int64_t, int64_t> centerPoint(const monitor& m);

}  // namespace kovi
