#include "sway.hpp"

#include "test_account.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kovi::test {
namespace fs = std::filesystem;
std::string probeBinary() {
  const char* bin = std::getenv("KOVI_WL_PROBE");
  if (!bin) throw std::runtime_error("KOVI_WL_PROBE is not set");
  return bin;
}

Sway::Sway(std::vector<SwayOutput> outputs, const std::string& extraConfig) {
  TestAccount account = openTestAccount("kovi-sway");
  if (account.dir.empty()) return;
  uid_ = account.uid;
  gid_ = account.gid;
  dir_ = account.dir;

  std::string config = dir_ + "/config";
  {
    std::ofstream c(config);
    c << "xwayland disable\n"
         "default_border none\n"
         "default_floating_border none\n"
         "focus_follows_mouse no\n";
    // Output names count from 1, so a single default entry becomes `output HEADLESS-1 resolution
    // 1280x720 position 0 0`.
    for (size_t i = 0; i < outputs.size(); ++i) {
      const auto& o = outputs[i];
      c << "output HEADLESS-" << i + 1 << " resolution " << o.width << "x" << o.height
        << " position " << o.x << " " << o.y << "\n";
    }
    // Comes last, so sway reads the test's lines after the generated ones.
    c << extraConfig << "\n";
  }
  ::chown(config.c_str(), uid_, gid_);
  outputs_ = outputs.size();
  start();
}

void Sway::start() {
  socket_.clear();
  ipc_.clear();
  std::string config = dir_ + "/config";
  std::vector<std::string> env = testEnvironment([](std::string_view name) {
    return name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "HOME" && name != "XDG_RUNTIME_DIR" &&
           name != "SWAYSOCK" && !name.starts_with("WLR_");
  });
  env.insert(env.end(), {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "WLR_BACKENDS=headless",
                         "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                         "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs_)});
  std::string log = dir_ + "/sway.log";
  sway_ = ChildProcess({.argv = {"sway", "-c", config}, .env = env, .out = log, .err = log,
                        .account = std::pair{uid_, gid_}});
  if (!sway_.started()) return;

  // Ready once both the Wayland socket and the IPC socket exist.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string socket;
  std::string ipcName = "sway-ipc." + std::to_string(uid_) + "." + std::to_string(sway_.pid()) + ".sock";
  while (std::chrono::steady_clock::now() < deadline) {
    if (sway_.poll()) {
      sway_ = ChildProcess();
      return;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      std::string name = entry.path().filename();
      if (entry.is_socket(ec) && name.rfind("wayland-", 0) == 0) socket = name;
      if (entry.is_socket(ec) && name == ipcName) ipc_ = entry.path();
    }
    if (!socket.empty() && !ipc_.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (socket.empty() || ipc_.empty()) return;
  socket_ = socket;
  // Outputs are configured after the sockets open: wait until sway answers
  // with all of them.
  while (std::chrono::steady_clock::now() < deadline) {
    RunResult r = swaymsg({"-t", "get_outputs", "-r"});
    size_t found = 0;
    for (size_t at = 0; (at = r.out.find("\"HEADLESS-", at)) != std::string::npos; ++at) ++found;
    if (r.status == 0 && found >= outputs_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  socket_.clear();
}

Sway::~Sway() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void Sway::restart() {
  stop();
  start();
}

void Sway::stop() {
  sway_.stop(std::chrono::seconds(5));
  socket_.clear();
}

std::string Sway::log() const { return outputSoFar(dir_ + "/sway.log"); }

RunResult Sway::swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                "--regid=" + std::to_string(gid_), "--clear-groups",
                                "swaymsg", "-s", ipc_};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, {{"XDG_RUNTIME_DIR", dir_}, {"HOME", dir_}}, std::chrono::seconds(10));
}

ProcessOptions Sway::client(const std::vector<std::string>& argv) const {
  return asTestAccount({uid_, gid_, dir_}, argv,
                       {{"WAYLAND_DISPLAY", socket_}, {"DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "wayland"}});
}

}  // namespace kovi::test
