#include "kovi_process.hpp"

#include <pwd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "http_client.hpp"

namespace kovi::test {
namespace {

std::vector<std::string> buildEnv(const std::map<std::string, std::optional<std::string>>& changes) {
  // A test run from a Wayland desktop must not turn the program's X11
  // tests into Wayland ones, nor reach that desktop's portal: the session's
  // variables pass only when named.
  std::vector<std::string> out = testEnvironment([&](std::string_view name) {
    bool session = name == "WAYLAND_DISPLAY" || name == "XDG_SESSION_TYPE" || name == "DBUS_SESSION_BUS_ADDRESS";
    return !changes.contains(std::string(name)) && !session;
  });
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  // Unset, sd-bus would still find the desktop's bus in XDG_RUNTIME_DIR.
  if (!changes.contains("DBUS_SESSION_BUS_ADDRESS")) out.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  return out;
}

std::string tempDir() {
  char tmpl[] = "/tmp/kovi-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

std::string koviBinary() {
  const char* bin = std::getenv("KOVI_BIN");
  if (!bin) throw std::runtime_error("KOVI_BIN is not set");
  return bin;
}

std::string sourceDir() {
  const char* dir = std::getenv("KOVI_SOURCE_DIR");
  return dir ? dir : ".";
}

KoviProcess::KoviProcess(ProcessOptions options) : dir_(tempDir()) {
  // Update checks go to a closed port on loopback unless a test serves them:
  // no test asks the network for the built-in address.
  options.env.try_emplace("KOVI_UPDATE_URL", "http://127.0.0.1:9/version.json");
  std::vector<std::string> argv{options.program.empty() ? koviBinary() : options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::optional<std::pair<uid_t, gid_t>> account;
  if (options.uid) {
    const passwd* pw = ::getpwuid(*options.uid);
    account = {*options.uid, pw ? pw->pw_gid : *options.uid};
  }
  child_ = ChildProcess({.argv = argv, .env = buildEnv(options.env), .out = dir_ + "/out", .err = dir_ + "/err",
                         .account = account});
}

KoviProcess::~KoviProcess() {
  kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// The group too when the program itself has ended: processes it started
// (an update's supervisor and the program after it) live on in its group.
void KoviProcess::kill() { child_.kill(); }

bool KoviProcess::waitReady(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child_.poll()) return false;
    Connection c;
    if (c.ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> KoviProcess::waitExit(std::chrono::milliseconds limit) { return child_.wait(limit); }

std::string KoviProcess::out() const { return outputSoFar(dir_ + "/out"); }
std::string KoviProcess::err() const { return outputSoFar(dir_ + "/err"); }

bool KoviProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

RunResult runProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::milliseconds limit) {
  std::string dir = tempDir();
  RunResult r;
  {
    ChildProcess child({.argv = argv, .env = buildEnv(env), .out = dir + "/out", .err = dir + "/err"});
    if (!child.wait(limit)) child.kill();
    r.status = child.poll().value_or(-1);
  }
  r.out = outputSoFar(dir + "/out");
  r.err = outputSoFar(dir + "/err");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

}  // namespace kovi::test
