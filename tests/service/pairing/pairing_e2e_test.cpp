// The pairing display of the running program: the routes over real sockets
// from this machine and from a second network namespace joined by a veth
// pair, and the start-up display in a terminal (tmux).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/token.hpp"
#include "service/pairing.hpp"
#include "backends/x11/xdotool_input.hpp"
#include "qr_read.hpp"
#include "support/http_client.hpp"
#include "support/kovi_process.hpp"
#include "support/peer_network.hpp"

namespace kovi {
namespace {

using test::HttpReply;

const std::string pid = std::to_string(::getpid());
constexpr char hostAddr[] = "10.213.0.1", peerAddr[] = "10.213.0.2";

// Blank lines inside the text are kept as empty strings, but a final newline adds no extra entry:
// "a\n\nb\n" gives "a", "" and "b". The row arithmetic below relies on that.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

test::RunResult run(std::vector<std::string> argv) {
  argv[0] = findOnPath(argv[0], std::getenv("PATH"));
  return test::runProgram(argv);
}

// Raw request with the Host header given (none when nullopt).
HttpReply ask(const std::string& path, std::optional<std::string> host,
              const std::string& to = "127.0.0.1") {
  // A request without Host is sent as HTTP/1.0, since HTTP/1.1 requires that header. "Connection:
  // close" has the server end the connection after its reply.
  std::string req = "GET " + path + (host ? " HTTP/1.1\r\nHost: " + *host : " HTTP/1.0") +
                    "\r\nConnection: close\r\n\r\n";
  return test::exchange(req, false, to);
}

// The token-bearing URL on the pairing page's grey line.
std::string urlOnPage(const std::string& body) {
  // Matches the page's markup literally, so a change of that style attribute makes this return an
  // empty string.
  const std::string open = "<p style=\"color:#555\">";
  size_t at = body.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  return body.substr(at, body.find("</p>", at) - at);
}

// Returns the bytes of the image embedded in the page, or an empty string when there is none or
// its base64 is malformed.
std::string pngOnPage(const std::string& body) {
  const std::string prefix = "data:image/png;base64,";
  size_t at = body.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  std::string b64 = body.substr(at, body.find('"', at) - at);
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "TQ==" reports
  // 3 bytes, of which 1 is real.
  out.resize(static_cast<size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  return out;
}

// Where the terminal QR block starts: two lines below the second instruction.
size_t qrStart(const std::vector<std::string>& lines) {
  // Without the instruction line the result is two past the number of lines, so callers have to
  // check it before indexing.
  size_t i = 0;
  while (i < lines.size() && lines[i].find("2 \u00B7 Scan this QR") == std::string::npos) ++i;
  return i + 2;
}

// The block itself: up to the blank line before the notice or running line.
std::vector<std::string> qrBlock(const std::vector<std::string>& lines) {
  size_t begin = qrStart(lines), end = begin;
  while (end < lines.size() && !lines[end].starts_with("[info]") &&
         lines[end].find("Running") == std::string::npos)
    ++end;
  if (end >= lines.size() || end < begin + 1) return {};
  return std::vector<std::string>(lines.begin() + begin, lines.begin() + end - 1);
}

class PairingService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::ownNetworkNamespace()) return;  // never touch the machine's own network
    net_ = new test::PeerNetwork(hostAddr, peerAddr);
    ASSERT_TRUE(net_->ok()) << net_->error();
    kovi_ = new test::KoviProcess(test::ProcessOptions{
        .args = {}, .env = {{"PATH", "/nonexistent"}, {"NO_COLOR", ""}}, .program = {}});
    ASSERT_TRUE(kovi_->waitReady());
    ASSERT_TRUE(kovi_->waitForOutput("Running"));
  }
  static void TearDownTestSuite() {
    delete kovi_;
    kovi_ = nullptr;
    delete net_;
    net_ = nullptr;
  }
  void SetUp() override {
    if (!test::ownNetworkNamespace()) GTEST_SKIP() << "needs its own network namespace (root)";
    ASSERT_TRUE(net_->ok()) << net_->error();
  }

  static test::KoviProcess* kovi_;
  static test::PeerNetwork* net_;
};

test::KoviProcess* PairingService::kovi_ = nullptr;
test::PeerNetwork* PairingService::net_ = nullptr;

TEST_F(PairingService, LaptopGetsPageImageAndConsoleCodeOfOneUrl) {
  HttpReply page = ask("/pair", "127.0.0.1:8765");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  const std::string url = urlOnPage(page.body);
  // The LAN address is the one carrying the default route.
  ASSERT_TRUE(url.starts_with("http://10.213.0.1:8765/#token=")) << url;
  EXPECT_EQ(url.size(), std::string("http://10.213.0.1:8765/#token=").size() + 22);
  EXPECT_EQ(test::zbarDecode(pngOnPage(page.body), ".png"), url);

  HttpReply qr = ask("/qr.png", "localhost");
  ASSERT_EQ(qr.status, 200);
  EXPECT_EQ(qr.header("content-type"), "image/png");
  EXPECT_EQ(test::pngSize(qr.body), std::make_pair(uint32_t{287}, uint32_t{287}));
  EXPECT_EQ(test::zbarDecode(qr.body, ".png"), url);

  auto block = qrBlock(splitLines(kovi_->out()));
  ASSERT_EQ(block.size(), 21u);
  EXPECT_EQ(test::zbarDecode(test::terminalToPGM(block), ".pgm"), url);
}

TEST_F(PairingService, LanAddressIsTheDefaultRoutesElseLoopback) {
  EXPECT_EQ(lanIP(), hostAddr);
  // A laptop with no route out yet (Wi-Fi still joining) gets an address
  // that still works on the laptop itself.
  ASSERT_EQ(run({"ip", "route", "del", "default"}).status, 0);
  EXPECT_EQ(lanIP(), "127.0.0.1");
  ASSERT_EQ(run({"ip", "route", "add", "default", "via", peerAddr}).status, 0);
  EXPECT_EQ(lanIP(), hostAddr);
}

TEST_F(PairingService, HostHeaderMustNameThisMachine) {
  struct Row {
    std::optional<std::string> host;
    int status;
  };
  const std::vector<Row> rows = {
      {"127.0.0.1:8765", 200}, {"localhost", 200},         {"localhost:8765", 200},
      {"[::1]:8765", 200},     {"10.213.0.1:8765", 200},   {"evil.example", 403},
      {"evil.example:8765", 403}, {"127.0.0.1.nip.io:8765", 403}, {std::nullopt, 403},
  };
  for (const char* path : {"/pair", "/qr.png"})
    for (const auto& r : rows) {
      HttpReply reply = ask(path, r.host);
      std::string what = std::string(path) + " Host " + r.host.value_or("(none)");
      EXPECT_EQ(reply.status, r.status) << what;
      if (r.status == 403) {
        EXPECT_EQ(reply.body, "forbidden\n") << what;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << what;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << what;
      }
    }
}

TEST_F(PairingService, OwnLanAddressCountsAsTheLaptop) {
  // Connecting to our own veth address makes it the source address too.
  HttpReply page = ask("/pair", "10.213.0.1:8765", hostAddr);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(ask("/qr.png", "10.213.0.1:8765", hostAddr).status, 200);
}

TEST_F(PairingService, OtherMachineIsRefused) {
  std::vector<HttpReply> replies;
  std::string error;
  // Sockets made on the peer's side live in its namespace.
  if (!net_->inPeer([&] {
        for (const char* path : {"/pair", "/qr.png", "/health"})
          replies.push_back(ask(path, "10.213.0.1:8765", hostAddr));
      }))
    error = "could not join the peer's namespace";
  ASSERT_EQ(error, "");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].status, 403);
  EXPECT_EQ(replies[0].body, "forbidden\n");
  EXPECT_EQ(replies[1].status, 403);
  EXPECT_EQ(replies[1].body, "forbidden\n");
  EXPECT_EQ(replies[2].status, 200);  // the path itself works from there
}

TEST_F(PairingService, AnotherAccountOnTheLaptopIsRefused) {
  if (::geteuid() == 65534) GTEST_SKIP() << "runs as the account it would switch to";
  // The first line of each reply, asked as the unprivileged account
  // "nobody" over loopback, as another user or a sandboxed program would.
  auto firstLines = [](const std::vector<std::string>& prefix) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"/bin/bash", "-c",
                             "for p in /pair /qr.png /health; do exec 3<>/dev/tcp/127.0.0.1/8765 || exit 9; "
                             "printf 'GET %s HTTP/1.1\\r\\nHost: 127.0.0.1:8765\\r\\nConnection: close\\r\\n\\r\\n' $p >&3; "
                             "head -n 1 <&3 | tr -d '\\r'; exec 3<&-; done"});
    return test::runProgram(argv);
  };
  auto other = firstLines({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "HTTP/1.1 403 Forbidden\nHTTP/1.1 403 Forbidden\nHTTP/1.1 200 OK\n");
  auto own = firstLines({});
  EXPECT_EQ(own.out, "HTTP/1.1 200 OK\nHTTP/1.1 200 OK\nHTTP/1.1 200 OK\n");
}

TEST_F(PairingService, ConsoleColoursFollowNoColor) {
  // A second program cannot take the port, so it prints the display and stops.
  auto plain = test::runProgram({test::koviBinary()}, {{"PATH", "/nonexistent"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(plain.err.starts_with("server berhenti: ")) << plain.err;
  EXPECT_NE(plain.out.find("Running"), std::string::npos);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.err.find('\x1b'), std::string::npos);

  auto coloured = test::runProgram({test::koviBinary()}, {{"PATH", "/nonexistent"}, {"NO_COLOR", ""}});
  // Bold plus bright cyan for the banner; the next check looks for the dot in bright green
  // followed by a reset.
  EXPECT_NE(coloured.out.find("\x1b[1m\x1b[96m"), std::string::npos);
  EXPECT_NE(coloured.out.find("\x1b[92m\u25CF\x1b[0m"), std::string::npos);
}

// The program in a tmux pane of 120 columns, in a network namespace of its own.
class Terminal : public ::testing::Test {
 protected:
  void TearDown() override { tmux({"kill-server"}); }

  // The -L option gives the tests a tmux server of their own, so the kill-server in TearDown does
  // not touch the user's sessions.
  test::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return run(args);
  }

  // Starts the program with the given environment settings and returns the
  // pane's text once the running line is there (with escapes when `escapes`).
  std::pair<std::string, std::string> screen(const std::string& envSettings) {
    // In a new network namespace the port is free whatever else runs, but loopback starts down and
    // has to be brought up. `ip` is found before env changes PATH, whereas the program is started
    // afterwards. `envSettings` sits inside single quotes and must not contain any itself.
    std::string cmd = "exec unshare --net sh -c 'ip link set lo up && exec env " + envSettings +
                      " " + test::koviBinary() + "'";
    tmux({"new-session", "-d", "-x", "120", "-y", "60", "-s", "k", cmd});
    // Keeps the pane when the program exits, so that its last output can still be captured.
    tmux({"set-option", "-t", "k", "remain-on-exit", "on"});
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Running out of time is not reported here: the last capture is returned, and the caller's
    // checks fail on it.
    while (std::chrono::steady_clock::now() < deadline) {
      // -N keeps trailing spaces, which belong to the QR rows and would otherwise be trimmed.
      text = tmux({"capture-pane", "-p", "-N", "-t", "k"}).out;
      if (text.find("Running") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string withEscapes = tmux({"capture-pane", "-p", "-N", "-e", "-t", "k"}).out;
    tmux({"kill-session", "-t", "k"});
    return {text, withEscapes};
  }

  std::string socket_ = "kovi-test-" + pid;
};

// Returns void because the ASSERT macros need it. A failed one leaves this function but not the
// calling test.
void expectReadableDisplay(const std::string& text, bool viewOnly) {
  auto lines = splitLines(text);
  auto art = splitLines(std::string(bannerArt));
  size_t top = 0;
  while (top < lines.size() && lines[top].find(art[0]) == std::string::npos) ++top;
  ASSERT_LT(top + 6, lines.size()) << text;
  // Compares just the two-space indent and the art, since captured lines may have padding behind
  // them.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[top + i].substr(0, 2 + art[i].size()), "  " + art[i]);
  EXPECT_TRUE(lines[top + 6].starts_with("     Control your laptop from your phone \u00B7 v1.10"));

  auto block = qrBlock(lines);
  ASSERT_EQ(block.size(), 21u) << text;
  // Counted in code points because block characters take several bytes each in UTF-8.
  for (const auto& l : block) EXPECT_GE(test::codePoints(l).size(), 44u) << l;
  // The first 16 characters are the scheme and the address; loopback is the only address in that
  // namespace.
  EXPECT_EQ(test::zbarDecode(test::terminalToPGM(block), ".pgm").substr(0, 16), "http://127.0.0.1");

  // Index of the blank line that qrBlock() left out. With a start of 10 and 21 rows it is 31, so
  // the running line is 32, or 33 when the view-only notice comes first.
  size_t after = qrStart(lines) + block.size();
  ASSERT_LT(after + 2, lines.size());
  EXPECT_EQ(lines[after].find_first_not_of(' '), std::string::npos);  // the blank line
  size_t running = after + 1;
  if (viewOnly) {
    EXPECT_TRUE(lines[after + 1].starts_with("[info] Mouse/keyboard control is not active"));
    running = after + 2;
  }
  EXPECT_TRUE(lines[running].starts_with("  \u25CF Running \u2014 Ctrl+C to stop.")) << lines[running];
}

TEST_F(Terminal, ReadsWellWithoutColour) {
  auto [text, escaped] = screen("NO_COLOR=1 PATH=/nonexistent");
  expectReadableDisplay(text, true);
  // This capture was taken with -e, so any colour the program had set would show up as an escape.
  EXPECT_EQ(escaped.find('\x1b'), std::string::npos);
}

TEST_F(Terminal, ReadsWellWithColourAndControl) {
  // xdotool is found (its real binary), so control is on and no notice shows.
  auto [text, escaped] = screen("NO_COLOR= PATH=/usr/bin:/bin");
  expectReadableDisplay(text, false);
  EXPECT_EQ(text.find("[info]"), std::string::npos);
  EXPECT_NE(escaped.find('\x1b'), std::string::npos);
  EXPECT_NE(escaped.find("96m"), std::string::npos);  // bright cyan banner
}

}  // namespace
}  // namespace kovi
