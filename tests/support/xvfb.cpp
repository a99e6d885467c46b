/*
 * Runs an Xvfb child that reports its display number through a pipe; no number means the start
 * failed and the display name stays empty. The server's stderr goes to an already unlinked
 * temporary file, readable until the destructor closes it.
 */
#include "xvfb.hpp"

#include <unistd.h>

namespace kovi::test {

Xvfb::Xvfb(const std::string& screen, std::vector<std::string> extra) {
  ReportPipe display;
  if (!display.ok()) return;
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(display.childEnd()), "-screen", "0",
                                screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra.begin(), extra.end());
  // Its messages, kept for a test that fails to start it.
  char errTemplate[] = "/tmp/kovi-xvfb-XXXXXX";
  errFd_ = ::mkstemp(errTemplate);
  if (errFd_ >= 0) ::unlink(errTemplate);
  server_ = ChildProcess({.argv = args, .errFd = errFd_, .ownGroup = false});
  std::string number = display.readLine();
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  server_.stop();
  if (errFd_ >= 0) ::close(errFd_);
}

std::string Xvfb::messages() const {
  std::string out;
  if (errFd_ < 0) return out;
  char buf[4096];
  for (off_t at = 0;;) {
    // Reads by position, so the file offset that the server's writes share stays put.
    ssize_t n = ::pread(errFd_, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace kovi::test
