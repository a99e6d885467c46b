#include "control/record_source.hpp"

#include <utility>

#include "control/input_lane.hpp"

namespace kovi {

void serveRecords(RecordSource& source, const AnswerQuestion& answer) {
  InputLane lane([&](const actionMsg& record, std::size_t records, ActionOutcome outcome) {
    source.acknowledge(ackRecord(record.Action, outcome), records);
  });
  // Records that came in one piece are flushed, and folded, together.
  const std::function<bool()> flush = [&] { return lane.flush(); };
  for (;;) {
    auto bytes = source.next(flush);
    if (!bytes) return;
    socketRecord r = decodeSocketRecord(*bytes);
    if (answer && r.question) {
      if (!answer(*r.question)) return;
      continue;
    }
    if (r.action && !r.action->Action.empty()) lane.push(std::move(*r.action));
  }
}

}  // namespace kovi
