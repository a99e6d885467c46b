// The supervisor of an update, the token hand-over and the clean-up.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/state.hpp"
#include "update/http_client.hpp"
#include "update/program.hpp"
#include "update/status.hpp"
#include "update/update.hpp"

namespace kovi {
namespace {

using namespace std::chrono_literals;

constexpr char supervisorFlag[] = "--kovi-supervise";

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The supervisor that started this process and may still roll it back, if
// any: the parent runs with the supervisor flag.
std::optional<pid_t> watchingSupervisor() {
  static const std::optional<pid_t> parent = []() -> std::optional<pid_t> {
    pid_t ppid = ::getppid();
    auto cmdline = readWhole("/proc/" + std::to_string(ppid) + "/cmdline");
    if (!cmdline) return std::nullopt;
    size_t first = cmdline->find('\0');
    if (first == std::string::npos) return std::nullopt;
    size_t second = cmdline->find('\0', first + 1);
    if (cmdline->substr(first + 1, second - first - 1) != supervisorFlag) return std::nullopt;
    return ppid;
  }();
  return parent;
}

// While the supervisor lives it may still roll back, and a rollback needs the
// previous program file and the hand-over file. It ends (and this process is
// re-parented) once it has seen this version answer, or after killing us.
void waitForSupervisorToEnd() {
  auto supervisor = watchingSupervisor();
  if (!supervisor) return;
  while (::getppid() == *supervisor) std::this_thread::sleep_for(250ms);
}

template <class F>
void inBackground(F f) {
  try {
    std::thread(std::move(f)).detach();
  } catch (const std::system_error&) {
  }
}

// (version, ok) of the local "/health".
std::pair<std::string, bool> healthVersion() {
  std::string body;
  HttpResult r = httpClient().get(
      "http://127.0.0.1:" + std::to_string(listenPort) + "/health", 2s,
      [](const HttpHead&) { return true; },  // any status: only the body counts
      [&](std::string_view chunk) {
        body.append(chunk);
        return body.size() < (1 << 20);
      });
  if (r.end == HttpResult::End::failed) return {"", false};
  auto version = parseHealth(body);
  if (!version) return {"", false};
  return {*version, true};
}

}  // namespace

void adoptUpdateToken() {
  watchingSupervisor();  // while the parent is surely still the one that started us
  auto program = programPath();
  if (!program) return;
  std::string file = dirOf(*program) + "/kovi-update.json";
  auto text = readWhole(file);
  if (!text) return;
  auto handover = parseHandover(*text);
  if (!handover || handover->token.empty()) return;
  if (!handoverFresh(handover->ts, static_cast<int64_t>(std::time(nullptr)))) {
    std::remove(file.c_str());
    return;
  }
  pairingToken = handover->token;
  inBackground([file] {
    std::this_thread::sleep_for(30s);
    waitForSupervisorToEnd();  // a rolled-back program takes the token again
    std::remove(file.c_str());
  });
}

void cleanupAfterUpdate() {
  auto program = programPath();
  if (!program) return;
  std::string old = *program + ".old";
  inBackground([old] {
    waitForSupervisorToEnd();
    for (int attempt = 0; attempt < 6; ++attempt) {
      std::this_thread::sleep_for(10s);
      if (std::remove(old.c_str()) == 0) return;
    }
  });
}

void runSupervisor(int64_t, const std::string& version) {
  auto self = programPath();
  if (!self || !self->ends_with(".old")) return;
  const std::string base = self->substr(0, self->size() - 4);

  // The old service goes away some 400 ms after starting us.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && healthVersion().second)
    std::this_thread::sleep_for(400ms);

  std::optional<Child> fresh;
  if (auto started = Child::start(base, {})) {
    fresh.emplace(std::move(*started));
    deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto [v, ok] = healthVersion();
      if (ok && v == version) {
        fresh->release();  // the new version keeps running
        return;
      }
      std::this_thread::sleep_for(500ms);
    }
  }

  printOut("[update] The new version failed to start \u2014 rolled back to the previous version.\n");
  fresh.reset();  // kills and reaps it
  std::string failed = base + ".failed";
  std::remove(failed.c_str());
  std::rename(base.c_str(), failed.c_str());
  if (std::rename(self->c_str(), base.c_str()) != 0) return;
  if (auto previous = Child::start(base, {})) previous->release();
}

}  // namespace kovi
