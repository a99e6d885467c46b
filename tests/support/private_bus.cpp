/*
 * Runs a dbus-daemon for one test and learns its address from the daemon itself through a pipe.
 * The constructor writes the configuration, forks and waits for one line; a failure on the way
 * leaves the address empty, which is what ok() looks at. The destructor ends and reaps the child
 * before it deletes the directory. writeBusConfig() also serves callers that start a daemon
 * themselves.
 */
#include "private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kovi::test {

void writeBusConfig(const std::string& path, const std::string& dir, bool desktop) {
  std::ofstream out(path);
  out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path="
      << dir << "/bus</listen>\n"
      << "  <auth>EXTERNAL</auth>\n"
      << (desktop ? "  <standard_session_servicedirs/>\n" : "")
      << "  <policy context=\"default\">\n"
      << (desktop ? "    <allow user=\"*\"/>\n" : "")
      << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/kovi-bus-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  std::string config = dir_ + "/bus.conf";
  writeBusConfig(config, dir_, false);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  // The pipe is made without close-on-exec, so its write end survives the exec; descriptor 6 would
  // give `--print-address=6`.
  std::vector<std::string> args{"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                "--print-address=" + std::to_string(pipeFds[1])};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(pipeFds[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("dbus-daemon", argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string line;
  pollfd p{pipeFds[0], POLLIN, 0};
  // Reads single bytes up to the newline. The 10 s limit holds for each byte, and end of file, as
  // after a failed exec, stops the loop too.
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  ::close(pipeFds[0]);
  address_ = line;
}

PrivateBus::~PrivateBus() {
  // pid_ is -1 without a child, and kill(-1) would signal every process within reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace kovi::test
