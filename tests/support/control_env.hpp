#pragma once
// The real program on a real Xvfb, with an `xdotool` on PATH that logs every
// run (argv, then "end" once the real xdotool has finished) before the real
// one, or with the real one alone where the wrapper's own cost would count;
// and helpers to speak raw WebSocket frames to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/button_watch.hpp"
#include "support/http_client.hpp"
#include "support/kovi_process.hpp"
#include "support/xvfb.hpp"

namespace kovi::test {

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

enum class XdotoolRuns { logged, bare };

class ControlEnv {
 public:
  explicit ControlEnv(XdotoolRuns runs = XdotoolRuns::logged) : xvfb_("1280x800x24") {
    char tmpl[] = "/tmp/kovi-control-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    log_ = dir_ + "/xdotool.log";
    // Typing waits a little after xdotool so that a reply sent before the
    // run ended would be seen as early.
    std::ofstream(dir_ + "/xdotool")
        << "#!/bin/sh\n"
           "{ printf 'run'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >> '" << log_ << "'\n"
           "/usr/bin/xdotool \"$@\"\n"
           "st=$?\n"
           "[ \"$1\" = type ] && sleep 0.4\n"
           "echo end >> '" << log_ << "'\n"
           "exit $st\n";
    ::chmod((dir_ + "/xdotool").c_str(), 0755);
    // An xdg-open that stays a while, as one that starts the browser does.
    std::ofstream(dir_ + "/xdg-open") << "#!/bin/sh\n"
                                         "echo \"open $1\" >> '" << dir_ << "/opens.log'\n"
                                         "sleep 3\n"
                                         "echo done >> '" << dir_ << "/opens.log'\n";
    ::chmod((dir_ + "/xdg-open").c_str(), 0755);
    ProcessOptions opts;
    opts.env["PATH"] = runs == XdotoolRuns::logged ? dir_ + ":/usr/bin:/bin" : "/usr/bin:/bin";
    opts.env["DISPLAY"] = xvfb_.display();
    opts.env["KOVI_UPDATE_URL"] = "http://127.0.0.1:9/none";
    kovi_ = std::make_unique<KoviProcess>(opts);
    ready_ = xvfb_.ok() && kovi_->waitReady();
    if (ready_) token_ = fetchPairingToken();
  }
  ~ControlEnv() {
    kovi_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return ready_ && !token_.empty(); }
  // Why `ready()` is false: the X server's or the program's own words.
  std::string why() const {
    if (!xvfb_.ok()) return "Xvfb did not start: " + xvfb_.messages();
    if (!ready_) return "the program did not start: " + kovi_->err();
    return "no pairing token: " + kovi_->err();
  }
  const std::string& token() const { return token_; }
  const std::string& display() const { return xvfb_.display(); }
  pid_t xvfbPid() const { return xvfb_.pid(); }
  std::string log() const { return readAll(log_); }
  // "open <address>" as each xdg-open starts, "done" as each ends.
  std::string opens() const { return readAll(dir_ + "/opens.log"); }
  void clearLog() const { std::ofstream(log_, std::ios::trunc); }
  KoviProcess& kovi() { return *kovi_; }

  // The argument lists of the runs logged so far, each joined by tabs.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("run")) out.push_back(line.size() > 4 ? line.substr(4) : "");
    return out;
  }

  // Waits until the log holds `count` finished runs.
  bool waitRuns(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string l = log();
      size_t ends = 0;
      for (size_t p = 0; (p = l.find("end\n", p)) != std::string::npos; ++p) ++ends;
      if (ends >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  Xvfb xvfb_;
  std::string dir_, log_, token_;
  std::unique_ptr<KoviProcess> kovi_;
  bool ready_ = false;
};

inline std::string bytesOf(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// One client frame; masked with a fixed key unless `masked` is false.
inline std::string wsFrameBytes(int first, std::string_view payload, bool masked = true) {
  static constexpr uint8_t mask[4] = {0xA1, 0x5B, 0x07, 0xE3};
  std::string f(1, static_cast<char>(first));
  uint8_t bit = masked ? 0x80 : 0;
  size_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(bit | n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(bit | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((uint64_t(n) >> s) & 0xFF);
  }
  if (!masked) return f + std::string(payload);
  for (uint8_t b : mask) f += static_cast<char>(b);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// One frame from the server, which sends them unmasked; `first` is its first
// byte (0x89 a ping), 0 when no whole frame came within `wait`.
struct ServerFrame {
  int first = 0;
  std::string payload;
};
inline ServerFrame readServerFrame(Connection& c, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  std::string head = c.read(2, wait);
  if (head.size() < 2) return {};
  uint64_t n = static_cast<uint8_t>(head[1]) & 0x7F;
  if (n >= 126) {
    size_t bytes = n == 126 ? 2 : 8;
    std::string ext = c.read(bytes, wait);
    if (ext.size() < bytes) return {};
    n = 0;
    for (char b : ext) n = n << 8 | static_cast<uint8_t>(b);
  }
  std::string payload = c.read(n, wait);
  if (payload.size() < n) return {};
  return {static_cast<uint8_t>(head[0]), std::move(payload)};
}

inline std::string upgradeRequest(const std::string& token, const std::string& keyHeader =
                                                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n") {
  return "GET /ws?token=" + token +
         " HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + keyHeader +
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

inline std::string switchingReply(const std::string& accept) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
}

// The server's acknowledgement of one record, as a frame.
inline std::string ackBytes(const std::string& action) {
  std::string payload = R"({"ack":")" + action + R"("})";
  return bytesOf({0x81, static_cast<int>(payload.size())}) + payload;
}

inline std::string scrollRecord(double dy) {
  std::ostringstream r;
  r << R"({"action":"scroll","dy":)" << dy << "}";
  return r.str();
}

// The buttons pressed so far on an upgraded connection's desktop, read to the
// end: a middle click goes after everything else, and once it has landed
// every press before it has been read, since X delivers them in order.
inline std::vector<unsigned> buttonsThroughMarker(Connection& c, ButtonWatch& watch) {
  c.send(wsFrameBytes(0x81, R"({"action":"click","button":"middle"})"));
  EXPECT_EQ(c.read(ackBytes("click").size()), ackBytes("click"));
  EXPECT_TRUE(watch.waitFor(2, 1, std::chrono::seconds(10)));
  std::vector<unsigned> out;
  for (const auto& p : watch.presses()) {
    if (p.button == 2) break;
    out.push_back(p.button);
  }
  return out;
}

}  // namespace kovi::test
