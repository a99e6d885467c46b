#include "core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kovi {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void logLine(std::string_view line) {
  std::string out(line);
  out += '\n';
  writeAll(STDERR_FILENO, out);
}

void printOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace kovi
