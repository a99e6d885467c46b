#include "private_bus.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
  ReportPipe address;
  if (!address.ok()) return;
  daemon_ = ChildProcess({.argv = {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                   "--print-address=" + std::to_string(address.childEnd())},
                          .ownGroup = false});
  address_ = address.readLine();
}

PrivateBus::~PrivateBus() {
  daemon_.stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace kovi::test
