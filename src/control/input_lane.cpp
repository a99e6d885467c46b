#include "control/input_lane.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "desktop/input_backend.hpp"

namespace kovi {

std::string ackRecord(std::string_view action, ActionOutcome outcome) {
  std::string ack = "{\"ack\":" + boost::json::serialize(boost::json::string(action));
  if (outcome == ActionOutcome::failed) ack += ",\"ok\":false,\"error\":\"failed\"";
  if (outcome == ActionOutcome::stale) ack += ",\"ok\":false,\"error\":\"late\"";
  return ack + "}";
}

InputLane::InputLane(Reply reply) : reply_(std::move(reply)) {}

InputLane::~InputLane() {
  // What the socket sent before it ended (a record, then its close frame)
  // is still carried out; whatever waited too long goes stale at once.
  (void)flush();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  releaseHeldBy(device_);
}

namespace {

bool foldInto(WaitingRecord& last, const actionMsg& next) {
  if (last.record.Action == "move" && next.Action == "move") {
    last.record.Dx += next.Dx;
    last.record.Dy += next.Dy;
    return true;
  }
  if (last.record.Action == "move_at" && next.Action == "move_at") {
    last.record = next;  // only the last place matters
    return true;
  }
  // Typed text runs on as one text: a fast typist on a slow desktop loses
  // no character to the queue's staleness. A joined text never exceeds what
  // one record may type, so nothing is cut that would not have been typed.
  if (last.record.Action == "type" && next.Action == "type" &&
      last.record.Text.size() + next.Text.size() <= maxTypedBytes) {
    last.record.Text += next.Text;
    ++last.records;
    return true;
  }
  // Sideways scrolls are not folded: they are rare, and a run goes one way.
  if (last.record.Action == "scroll" && next.Action == "scroll" && last.record.Dx == 0 && next.Dx == 0) {
    auto joined = joinScroll(last.record.Dy, next.Dy);
    if (!joined) return false;
    last.record.Dy = *joined;
    ++last.records;
    return true;
  }
  return false;
}

}  // namespace

bool foldArrived(std::deque<WaitingRecord>& waiting, std::vector<WaitingRecord> arrived, std::size_t limit) {
  for (auto& e : arrived) {
    actionMsg& r = e.record;
    if (r.Action == "move" || r.Action == "scroll") {
      r.Dx = std::trunc(r.Dx);
      r.Dy = std::trunc(r.Dy);
    }
    // A folded entry keeps its first arrival: a swipe that went on through a
    // frozen desktop goes stale rather than land all at once when it wakes.
    if (!e.late && !e.task && !waiting.empty() && !waiting.back().late && !waiting.back().task &&
        foldInto(waiting.back(), r))
      continue;
    if (waiting.size() >= limit) return false;
    waiting.push_back(std::move(e));
  }
  return true;
}

void InputLane::push(actionMsg record, InputClock::time_point sent) {
  WaitingRecord e;
  e.record = std::move(record);
  arrive(std::move(e), sent);
}

void InputLane::push(std::function<bool()> task, InputClock::time_point sent) {
  WaitingRecord e;
  e.task = std::move(task);
  arrive(std::move(e), sent);
}

void InputLane::arrive(WaitingRecord e, InputClock::time_point sent) {
  const auto now = InputClock::now();
  auto from = std::min(now, sent);
  bool late = now - from > inputStaleAfter;
  if (late && !e.task && e.record.Action == "button_up") {
    // A late release replays nothing, and a drag must not stay held.
    from = now;
    late = false;
  }
  e.arrived = from;
  e.late = late;
  arrived_.push_back(std::move(e));
}

bool InputLane::flush() {
  if (arrived_.empty()) return true;
  std::vector<WaitingRecord> batch = std::move(arrived_);
  arrived_.clear();
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  bool taken = foldArrived(waiting_, std::move(batch), maxWaiting);
  if (taken) cv_.notify_all();
  return taken;
}

void InputLane::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopped, and nothing left
    WaitingRecord e = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    ActionOutcome outcome = ActionOutcome::stale;
    if (e.late) {
      if (!toldLate_) logLine("[warn] input: actions reached the laptop more than 2 s after the phone sent them (its link stalled); dropped, not replayed");
      toldLate_ = true;
    } else if (e.task) {
      toldLate_ = false;
      (void)runInTurn(device_, e.arrived + inputStaleAfter, {}, e.task);
    } else {
      toldLate_ = false;
      outcome = carryOut(e.record, {device_, e.arrived});
    }
    const std::string& a = e.record.Action;
    if (!e.task && outcome != ActionOutcome::unknown && a != "move" && a != "move_at")
      reply_(e.record, e.records, outcome);
    lock.lock();
  }
}

}  // namespace kovi
