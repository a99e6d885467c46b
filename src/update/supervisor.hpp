#pragma once
// The supervisor's command line, and what an update passes from one program
// to the next besides: the listening socket and the pairing token, each an
// inherited descriptor that the environment names by number.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/program.hpp"

namespace kovi {

struct SupervisorCommand {
  int64_t pid = 0;  // 0 when the text is not a decimal integer
  std::string version;
};

// The arguments after the program's name: "--kovi-supervise", `pid` in
// decimal, `version`.
std::vector<std::string> supervisorArgs(int64_t pid, std::string_view version);
// Supervisor mode: at least three arguments, the first exactly
// "--kovi-supervise"; further ones are ignored. Anything else: nothing.
std::optional<SupervisorCommand> parseSupervisorArgs(std::span<char* const> argv);

// Starts the supervisor from `oldProgram`, to bring up `version`: this
// process's id on its command line, the server's listening socket and the
// pairing token passed on as descriptors.
std::expected<Child, std::string> startSupervisor(const std::string& oldProgram, std::string_view version);

// At start: the listening socket the supervisor passed on, when it is a
// listening TCP socket on listenPort of every address (close-on-exec from
// here on); -1 when none was passed or it is not that.
int takeInheritedListener();

}  // namespace kovi
