#pragma once
// A real X server for tests: Xvfb on a free display number, killed after.
#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace kovi::test {

class Xvfb {
 public:
  // `screen` like "1920x1080x24"; `extra` are further Xvfb arguments (":N"
  // takes that display, to start a server again where one was).
  explicit Xvfb(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return server_.pid(); }
  std::string messages() const;  // what the server wrote to its stderr

 private:
  ChildProcess server_;
  int errFd_ = -1;
  std::string display_;
};

}  // namespace kovi::test
