#pragma once
// One loop for a socket's records, whatever carries them: the plain
// socket's frames or the secure session's opened messages. Each record is
// read in one pass of the parser; actions go to the socket's input lane,
// whose acknowledgements go back through the source, and questions are
// answered on the reading thread, so that they never wait behind input.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "control/action.hpp"

namespace kovi {

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // The next record's JSON, valid until the next call; nothing ends the
  // socket. `beforeWait` runs before the source waits for more bytes (false
  // from it ends the socket too).
  virtual std::optional<std::string_view> next(const std::function<bool()>& beforeWait) = 0;

  // Sends `count` acknowledgements `ack`, from the lane's thread; a socket
  // that takes them no more is cut.
  virtual void acknowledge(std::string_view ack, std::size_t count) = 0;
};

// Answers a question; false ends the socket.
using AnswerQuestion = std::function<bool(const recordQuestion&)>;

// Serves the source's records until it ends. Without `answer` (the plain
// socket) every record is an action, "get" one more field that it ignores.
// Whatever arrived before the end is still carried out before it returns.
void serveRecords(RecordSource& source, const AnswerQuestion& answer = {});

}  // namespace kovi
