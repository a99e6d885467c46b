#include "control/record_source.hpp"

#include <utility>

#include "control/input_lane.hpp"

namespace kovi {

void serveRecords(RecordSource& source) {
  InputLane lane([&](const actionMsg& record, std::size_t records, ActionOutcome outcome) {
    source.acknowledge(ackRecord(record.Action, outcome), records);
  });
  MediaFeed media;
  ClipFeed clip;
  // Records that came in one piece are flushed, and folded, together; what
  // changed of the card goes out before the wait, which it also ends.
  const WhileWaiting waiting{[&] { return lane.flush() && source.send(media.pending()); },
                             [&] { return media.fd(); }};
  for (;;) {
    auto bytes = source.next(waiting);
    if (!bytes) break;
    socketRecord r = decodeSocketRecord(*bytes);
    const InputClock::time_point sent = source.sentAt(r);
    if (r.clip) {
      if (!source.send(source.forClip(clip, *bytes))) break;
      continue;
    }
    if (auto replies = source.forCard(media, *bytes, r)) {
      if (auto command = media.takeCommand()) lane.push(std::move(command), sent);
      if (!source.send(*replies)) break;
      continue;
    }
    if (auto goesOn = source.answer(r)) {
      if (!*goesOn) break;
      continue;
    }
    if (r.action && !r.action->Action.empty()) lane.push(std::move(*r.action), sent);
  }
  source.ended();
}

}  // namespace kovi
