#pragma once
// The media card's records on a page's socket (plain or secure), beside the
// action records: what the page asks and tells the player and the sound
// tool, and what is pushed to it while it watches.
//
// From the page, each one JSON object:
//   {"get":"media"}           start watching; answered with the two records below
//   {"get":"art","id":ID}     {"art":{"id":ID,"jpeg":BASE64}} ("" when ID is not the current art)
//   {"media":"play_pause"|"next"|"previous"}
//   {"media":"seek","by":SECONDS} or {"media":"seek","to":SECONDS}
//   {"media":"volume","percent":N} (clamped 0-150), {"media":"mute","muted":BOOL}
//   {"media":"unwatch"}       the card is out of sight: nothing more is pushed
// To the page, whenever either changes while it watches: {"media":{...}} and
// {"volume":{...}} (media/hub.hpp).
//
// The commands to the player and the sound tool (play_pause to mute) are
// not run as they are read: they wait their turn behind the socket's
// actions, in the order sent (takeCommand).
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/hub.hpp"

namespace kovi {

class MediaFeed {
 public:
  // Handles `record` when it is one of the above: the records to send back
  // (maybe none); nothing when it is not the card's.
  std::optional<std::vector<std::string>> take(const boost::json::object& record);
  // The same for a frame's payload.
  std::optional<std::vector<std::string>> take(std::string_view payload);
  // The command of the record last taken, to run in the socket's order
  // (false when there is no player or tool, or it refused); empty when
  // that record held none.
  std::function<bool()> takeCommand() { return std::exchange(command_, {}); }
  // Readable when pending() may have something; -1 while not watching.
  int fd() const { return watch_ ? watch_->fd() : -1; }
  // The records that changed since they were last sent.
  std::vector<std::string> pending();

 private:
  std::unique_ptr<media::MediaHub::Watch> watch_;
  std::string sentMedia_, sentVolume_;
  std::function<bool()> command_;
};

}  // namespace kovi
