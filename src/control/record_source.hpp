#pragma once
// One loop for a socket's records, whatever carries them: the plain
// socket's frames or the secure session's opened messages. Each record is
// read in one pass of the parser (the media card's records once more, as a
// JSON value); actions and the card's commands go to the socket's input
// lane, in the order sent, whose acknowledgements go back through the
// source; questions and the card's own are answered on the reading thread,
// so that they never wait behind input, and what the card pushes goes out
// while the socket waits.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/action.hpp"
#include "control/clip_records.hpp"
#include "control/media_records.hpp"
#include "control/ws_peer.hpp"

namespace kovi {

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // The next record's JSON, valid until the next call; nothing ends the
  // socket.
  virtual std::optional<std::string_view> next(const WhileWaiting& waiting) = 0;

  // Sends `count` acknowledgements `ack`, from the lane's thread; a socket
  // that takes them no more is cut.
  virtual void acknowledge(std::string_view ack, std::size_t count) = 0;

  // When the record was sent, where the socket says so; called for every
  // record as it arrives.
  virtual InputClock::time_point sentAt(const socketRecord&) { return InputClock::time_point::max(); }

  // Sends records from the reading thread; false ends the socket.
  virtual bool send(const std::vector<std::string>& records) = 0;

  // The card's replies when `bytes` (read as `record`) is one of its
  // records; nothing when it is not.
  virtual std::optional<std::vector<std::string>> forCard(MediaFeed& media, std::string_view bytes,
                                                          const socketRecord& record) = 0;

  // The replies to a clipboard record: only a secure session shares the
  // clipboard, so any other source refuses it.
  virtual std::vector<std::string> forClip(ClipFeed&, std::string_view) { return {clipRefused()}; }

  // Whether the record was a question or a command of the socket's own,
  // and then whether the socket goes on; nothing for an action. The plain
  // socket has none: there every record that is not the card's is an
  // action, "get" one more field that it ignores.
  virtual std::optional<bool> answer(const socketRecord&) { return std::nullopt; }

  // The records have ended; what arrived is carried out after this returns,
  // so that a thread of the source's own that writes to the socket stops
  // before the lane's last acknowledgements.
  virtual void ended() {}
};

// Serves the source's records until it ends. Whatever arrived before the
// end is still carried out before it returns.
void serveRecords(RecordSource& source);

}  // namespace kovi
