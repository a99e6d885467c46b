#pragma once
// One socket's records on their way to the input queue: the connection's
// thread keeps reading (and answering the viewer's questions) while a
// thread of the lane carries the records out one after the other, in the
// order sent, and hands back each one's acknowledgements. Stamped as they
// arrive, records that waited behind a frozen desktop go stale in the queue
// rather than run late; a picture question never waits behind input.
//
// Records that wait in the lane fold as they arrive: moves into the move
// waiting last, a drag's "move_at"s into the last one, same-way vertical
// scrolls into runs of at most maxScrollClicks steps, typed texts into one
// text of at most maxTypedBytes. A move costs two
// xdotool runs (about 17 ms), longer than the page's 16.7 ms between moves,
// so one by one the pointer fell more than a second behind a swipe; one by
// one, a second's hold on "Scroll down" kept the laptop scrolling for 6 s
// after release.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "control/action.hpp"
#include "control/input_queue.hpp"

namespace kovi {

// The acknowledgement of `action`: {"ack":"<action>"}, with "ok":false and
// an "error" ("failed", or "late" for one dropped as stale) when it did
// not happen.
std::string ackRecord(std::string_view action, ActionOutcome outcome);

// A record waiting in a lane: one, or several folded into one.
struct WaitingRecord {
  actionMsg record;
  std::size_t records = 1;         // how many it holds, each acknowledged
  InputClock::time_point arrived;  // the first one's
  bool late = false;               // arrived already stale
  // Run in the record's place, in its turn, when set: a command that is no
  // action record (the media card's), never folded nor acknowledged.
  std::function<bool()> task;
};

// Adds records that arrived together to those waiting, each folded into the
// record waiting last when the two fold (a late one folds with none), its
// deltas truncated first as they would have been on its own. False, having added what fitted, when one
// more would make more than `limit` wait. Nothing but its arguments: no
// clock, no lock, no queue.
bool foldArrived(std::deque<WaitingRecord>& waiting, std::vector<WaitingRecord> arrived, std::size_t limit);

class InputLane {
 public:
  // `reply` gets each carried-out record (after folding), how many records
  // it holds and its outcome, on the lane's thread; streamed pointer records
  // ("move", "move_at") and unknown actions are not handed back.
  using Reply = std::function<void(const actionMsg& record, std::size_t records, ActionOutcome outcome)>;

  explicit InputLane(Reply reply);
  // Carries out what the socket sent before it ended, then lets go of every
  // button it holds down.
  ~InputLane();
  InputLane(const InputLane&) = delete;
  InputLane& operator=(const InputLane&) = delete;

  // Takes a record as it arrives, to be queued at the next flush. The
  // reader flushes before it waits for more bytes, so that records that came
  // in one piece are queued, and folded, together. `sent`: when the peer
  // sent it, where the peer says so; it waits for its turn as from then, and
  // one that arrives more than inputStaleAfter after it was sent (a link
  // that stalled, then delivered its backlog at once) is dropped as stale
  // without waiting. A release still runs: it replays nothing.
  void push(actionMsg record, InputClock::time_point sent = InputClock::time_point::max());
  // The same for a task that runs in the records' order and the input
  // queue's turn: a "Vol +" key and a volume command sent after it must
  // reach the laptop in that order.
  void push(std::function<bool()> task, InputClock::time_point sent = InputClock::time_point::max());
  // False when the lane cannot take them (no thread to be had, or
  // maxWaiting records already wait): the socket ends.
  bool flush();

  // Waiting records beyond this: a peer far ahead of any desktop.
  static constexpr std::size_t maxWaiting = 4096;

 private:
  void loop();
  void arrive(WaitingRecord e, InputClock::time_point sent);

  const Reply reply_;
  const InputDevice device_ = newInputDevice();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<WaitingRecord> arrived_;  // the reader's own, until flushed
  std::deque<WaitingRecord> waiting_;
  bool stop_ = false;
  bool toldLate_ = false;  // the lane's thread's own: one line per stall
  std::thread thread_;
};

}  // namespace kovi
