// The pairing display: QR geometry and content read back with zbarimg, the
// console text, colours, and the peer and Host rules of the pairing routes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "service/pairing.hpp"
#include "core/state.hpp"
#include "core/token.hpp"
#include "capture_fd.hpp"
#include "qr_read.hpp"
#include "support/kovi_process.hpp"

namespace kovi {
namespace {

using test::codePoints;

// 54 bytes, as a pairing URL with a private LAN address has.
const std::string url = "http://192.168.1.23:8765/#token=AbCdEfGhIjKlMnOpQrStUv";

// std::getline drops the newline, so text that ends in "\n" gives no extra empty entry, while an
// empty line in the middle is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Captures standard output around a call.
std::string stdoutOf(const std::function<void()>& call) {
  test::CaptureFd out(1);
  call();
  // The capture works on descriptor 1, below stdio. Text still in stdio's buffer must be pushed
  // out before it is read, or it would be missing here and turn up in a later capture.
  std::fflush(stdout);
  return out.text();
}

// The token follows '#'. Browsers keep that part of a URL to themselves and do not send it in the
// request.
TEST(PairingURL, HasAddressPortAndToken) {
  EXPECT_EQ(pairingURL("192.168.1.20", "abc_-"), "http://192.168.1.20:8765/#token=abc_-");
}

TEST(QRModules, LevelMSmallestVersionWithQuietZone) {
  // Byte capacities at level M: version 4 holds 62, version 5 holds 84.
  struct Row {
    size_t length;
    // Side of the whole matrix, quiet zone included: a version v symbol has 17 + 4v modules, plus
    // 4 light ones at each edge. Version 4 gives 33 + 8 = 41, version 5 gives 45, version 6 gives
    // 49, and one byte fits version 1, 21 + 8 = 29. The lengths sit on both sides of each capacity
    // step.
    size_t modules;
  } rows[] = {{54, 41}, {62, 41}, {63, 45}, {84, 45}, {85, 49}, {1, 29}};
  for (auto r : rows) {
    // A lower-case letter is outside QR's alphanumeric set, so the content is encoded as bytes and
    // the byte capacities apply.
    auto m = qrModules(std::string(r.length, 'a'));
    ASSERT_TRUE(m) << r.length;
    EXPECT_EQ(m->size(), r.modules) << r.length;
    for (const auto& row : *m) EXPECT_EQ(row.size(), r.modules);
    // Four light rows and columns on every side; the finder's corner is dark.
    for (size_t i = 0; i < r.modules; ++i)
      for (size_t k = 0; k < 4; ++k) {
        // k counts inwards from an edge and i runs along it, so one pass looks at the top, bottom,
        // left and right margins together.
        EXPECT_FALSE((*m)[k][i] || (*m)[r.modules - 1 - k][i] || (*m)[i][k] ||
                     (*m)[i][r.modules - 1 - k]);
      }
    EXPECT_TRUE((*m)[4][4]);
  }
  EXPECT_FALSE(qrModules(std::string(3000, 'a')));  // beyond version 40
}

TEST(TerminalQR, GeometryAndContent) {
  std::string printed = stdoutOf([] { printTerminalQR(url); });
  auto lines = splitLines(printed);
  ASSERT_EQ(lines.size(), 21u);  // 41 module rows, two a line
  EXPECT_EQ(printed.back(), '\n');
  for (const auto& l : lines) {
    // Width is counted in code points because a block character takes three bytes in UTF-8 and a
    // space one. The 3 is the indent, the 41 the modules.
    EXPECT_EQ(codePoints(l).size(), 3u + 41u) << l;
    EXPECT_EQ(l.substr(0, 3), "   ");
    EXPECT_EQ(l.find('\x1b'), std::string::npos);
  }
  // Entries 0 and 1 hold module rows 0 to 3, the quiet zone at the top. Entry 20 holds row 40
  // alone, the last row of the quiet zone at the bottom. Each is the indent and 41 spaces, 44 in
  // all.
  for (size_t i : {size_t{0}, size_t{1}, size_t{20}})
    EXPECT_EQ(lines[i], std::string(44, ' ')) << "line " << i;
  EXPECT_EQ(test::zbarDecode(test::terminalToPGM(lines), ".pgm"), url);
  // Content too long for any QR version prints nothing at all, not even an empty line.
  EXPECT_EQ(stdoutOf([] { printTerminalQR(std::string(3000, 'a')); }), "");
}

TEST(TerminalQR, HalfBlocksPairRows) {
  // rows: dark/dark, dark/light, light/dark, light/light; odd last row alone
  std::vector<std::vector<bool>> m = {{true, true, false, false}, {true, false, true, false},
                                      {true, false, true, false}};
  // Column by column, the first two rows give the full block, the upper half, the lower half and a
  // space. The third row has no partner, so its missing lower half counts as light and only upper
  // halves appear.
  EXPECT_EQ(terminalQR(m), "   \u2588\u2580\u2584 \n   \u2580 \u2580 \n");
}

TEST(QRPng, DecodesToTheContentAtAWholeScale) {
  struct Row {
    int size;
    // Pixels per module are size / 41 rounded down, but at least 1, so the image may be smaller
    // than asked or, for tiny, zero and negative sizes, larger. 320 / 41 gives 7 and 7 * 41 = 287;
    // 1000 gives 24 and 984; 10, 0 and -5 all give 41.
    uint32_t side;
  } rows[] = {{320, 287}, {41, 41}, {82, 82}, {10, 41}, {0, 41}, {-5, 41}, {1000, 984}};
  for (auto r : rows) {
    auto png = qrPNG(url, r.size);
    ASSERT_TRUE(png) << r.size;
    auto size = test::pngSize(*png);
    ASSERT_TRUE(size) << r.size;
    EXPECT_EQ(size->first, r.side) << r.size;
    EXPECT_EQ(size->second, r.side) << r.size;
  }
  // Both sizes passed the loop above, so the results can be dereferenced. They read back at 7 and
  // at 2 pixels a module.
  EXPECT_EQ(test::zbarDecode(*qrPNG(url, 320), ".png"), url);
  EXPECT_EQ(test::zbarDecode(*qrPNG(url, 82), ".png"), url);
  EXPECT_FALSE(qrPNG(std::string(3000, 'a'), 320));
}

TEST(Banner, SixLinesOfBlocksAndDoubleLineShadow) {
  auto lines = splitLines(std::string(bannerArt));
  ASSERT_EQ(lines.size(), 6u);
  // splitLines gives six lines with or without a final newline, so its absence needs a check of
  // its own.
  EXPECT_NE(bannerArt.back(), '\n');
  const std::u32string allowed = U"\u2588\u2557\u2554\u255D\u255A\u2550\u2551 ";
  for (const auto& l : lines) {
    auto cps = codePoints(l);
    EXPECT_GE(cps.size(), 28u);
    EXPECT_LE(cps.size(), 40u);
    for (char32_t c : cps) EXPECT_NE(allowed.find(c), std::u32string::npos) << l;
  }
  // The bottom row is shadow only, while the top row must contain solid blocks.
  auto last = codePoints(lines[5]);
  EXPECT_EQ(std::count(last.begin(), last.end(), U'\u2588'), 0);
  auto first = codePoints(lines[0]);
  EXPECT_GT(std::count(first.begin(), first.end(), U'\u2588'), 0);
}

// Keeps the tests' changes to NO_COLOR and controlEnabled from reaching later tests in the same
// process.
class Colours : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("NO_COLOR")) saved_ = v;
  }
  void TearDown() override {
    // Unset and set to empty are different states of the variable, and each is put back as it was
    // found.
    if (saved_)
      ::setenv("NO_COLOR", saved_->c_str(), 1);
    else
      ::unsetenv("NO_COLOR");
    controlEnabled = false;
  }
  // Empty when NO_COLOR was not set at the start. It holds a copy, since the pointer from getenv
  // need not survive a later setenv.
  std::optional<std::string> saved_;
};

TEST_F(Colours, NoColorNonEmptyTurnsThemOff) {
  ::setenv("NO_COLOR", "1", 1);
  // The variable is read at the time of this call, so it must be set first and the call repeated
  // after each change.
  initConsoleColors();
  // The joined text is empty only if each of the five codes is empty.
  EXPECT_EQ(ansiReset + ansiBold + ansiCyan + ansiGrey + ansiGreen, "");
  std::string out = stdoutOf([] { printStartup(url); });
  EXPECT_EQ(out.find('\x1b'), std::string::npos);

  // An empty value counts the same as no variable: colours are on. The casts give both elements
  // one type, without which the braced list would not compile.
  for (const char* value : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (value)
      ::setenv("NO_COLOR", value, 1);
    else
      ::unsetenv("NO_COLOR");
    initConsoleColors();
    EXPECT_EQ(ansiReset, "\x1b[0m");
    EXPECT_EQ(ansiBold, "\x1b[1m");
    EXPECT_EQ(ansiCyan, "\x1b[96m");
    EXPECT_EQ(ansiGrey, "\x1b[90m");
    EXPECT_EQ(ansiGreen, "\x1b[92m");
  }
}

TEST_F(Colours, StartupDisplayInOrder) {
  ::setenv("NO_COLOR", "", 1);
  controlEnabled = false;
  auto lines = splitLines(stdoutOf([] { printStartup(url); }));
  auto art = splitLines(std::string(bannerArt));
  // In order: a blank line, six of art, the subtitle, a blank, two steps, a blank, 21 of QR code,
  // a blank, the view-only notice and the running line. That makes 36, and the indexes below
  // follow from it.
  ASSERT_EQ(lines.size(), 1u + 6 + 1 + 1 + 2 + 1 + 21 + 1 + 1 + 1);
  EXPECT_EQ(lines[0], "");
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[1 + i], "  \x1b[1m\x1b[96m" + art[i] + "\x1b[0m");
  EXPECT_EQ(lines[7], "     \x1b[90mControl your laptop from your phone \u00B7 v1.10\x1b[0m");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "  1 \u00B7 Make sure your phone & laptop are on the same Wi-Fi");
  EXPECT_EQ(lines[10], "  2 \u00B7 Scan this QR with your phone camera:");
  EXPECT_EQ(lines[11], "");
  std::vector<std::string> qr(lines.begin() + 12, lines.begin() + 33);
  EXPECT_EQ(test::zbarDecode(test::terminalToPGM(qr), ".pgm"), url);
  EXPECT_EQ(lines[33], "");
  EXPECT_EQ(lines[34],
            "[info] Mouse/keyboard control is not active on this machine (view-only mode).");
  EXPECT_EQ(lines[35],
            "  \x1b[92m\u25CF\x1b[0m Running \u2014 Ctrl+C to stop. The QR changes every time "
            "the program restarts.");

  controlEnabled = true;
  auto withControl = splitLines(stdoutOf([] { printStartup(url); }));
  // With control active only the notice goes. The blank line before it stays at 33 and the running
  // line moves up from 35 to 34.
  ASSERT_EQ(withControl.size(), lines.size() - 1);
  EXPECT_EQ(withControl[33], "");
  EXPECT_EQ(withControl[34], lines[35]);

  // A Wayland session's one line stands where the view-only notice stood.
  const std::string wayland = "[info] Wayland session: mouse and keyboard view-only, and more.\n";
  for (bool control : {false, true}) {
    controlEnabled = control;
    auto withLine = splitLines(stdoutOf([&] { printStartup(url, wayland); }));
    ASSERT_EQ(withLine.size(), lines.size()) << control;
    // The text passed in brings its own newline, which splitLines removed. It appears whether
    // control is active or not, so the count stays at 36 both times.
    EXPECT_EQ(withLine[34] + "\n", wayland) << control;
    EXPECT_EQ(withLine[35], lines[35]) << control;
  }
}

// A web page whose name is made to resolve to this laptop still sends that name in Host, so names
// other than localhost are refused. An IPv6 literal needs brackets and may not carry a zone; IPv4
// must be four decimal parts, so 127.1 and hex forms fail. The port is optional and may be empty,
// but must be digits.
TEST(HostRule, OnlyIPLiteralsAndLocalhost) {
  struct Row {
    const char* host;
    bool allowed;
  } rows[] = {
      {"127.0.0.1", true},        {"127.0.0.1:8765", true},   {"192.168.1.23:8765", true},
      {"localhost", true},        {"localhost:8765", true},   {"LocalHost:1", true},
      {"[::1]", true},            {"[::1]:8765", true},       {"[fe80::1%eth0]:8765", false},
      {"[::ffff:10.0.0.1]:80", true}, {"localhost:", true},
      {"", false},                {"evil.example", false},    {"evil.example:8765", false},
      {"127.0.0.1.nip.io", false}, {"localhost.evil.example", false}, {"localhost.", false},
      {"::1", false},             {"[::1", false},            {"[::1]x", false},
      {"[evil.example]", false},  {"127.1", false},           {"0x7f.0.0.1", false},
      {"127.0.0.1:80:80", false}, {"127.0.0.1:http", false},  {"127.0.0.1 ", false},
      {"1.2.3.4@evil", false},
  };
  for (auto r : rows) EXPECT_EQ(hostAllowed(r.host), r.allowed) << '"' << r.host << '"';
}

TEST(PeerRule, LoopbackAndOwnAddressesOnly) {
  namespace ip = boost::asio::ip;
  struct Row {
    const char* address;
    bool passes;
  } rows[] = {
      {"127.0.0.1", true},      {"127.255.3.4", true},       {"::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:127.9.9.9", true},
      {"8.8.8.8", false},       {"::ffff:8.8.8.8", false},   {"128.0.0.1", false},
      {"10.213.99.99", false},  {"2001:db8::1", false},      {"0.0.0.0", false},
      {"::", false},            {"::127.0.0.1", false},
  };
  for (auto r : rows) EXPECT_EQ(peerOnLaptop(ip::make_address(r.address)), r.passes) << r.address;

  // Every address of this machine's interfaces passes, also in mapped form.
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, and the family must be known before the
    // cast to sockaddr_in below. Only IPv4 entries are tried.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    EXPECT_TRUE(peerOnLaptop(ip::make_address(text))) << text;
    EXPECT_TRUE(peerOnLaptop(ip::make_address(std::string("::ffff:") + text))) << text;
  }
  ::freeifaddrs(list);
}

// A request as the server hands it to the route.
struct Call {
  Request request;
  // The user owning the peer's socket, as the server finds it: this
  // program's own unless a case says otherwise.
  std::optional<std::optional<uid_t>> owner;
  std::optional<Response> answer(std::optional<Response> (*route)(Exchange&), const char* peer) {
    Exchange ex(request, std::string(request.target()), "", boost::asio::ip::make_address(peer),
                false);
    // The outer optional says whether the case chose an owner, the inner one whether the server
    // found any. With the outer empty, value_or supplies this program's own user; an outer value
    // with an empty inner passes on as "not found".
    ex.setPeerOwner([o = owner.value_or(::geteuid())] { return o; });
    return route(ex);
  }
};

// Each cause of refusal gets the same reply; `why` only labels the failure output. A failed ASSERT
// leaves this helper, not the test that called it.
void expectRefusal(const std::optional<Response>& r, const std::string& why) {
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->result(), http::status::forbidden) << why;
  EXPECT_EQ(r->body(), "forbidden\n") << why;
  EXPECT_EQ((*r)[http::field::content_type], "text/plain; charset=utf-8") << why;
}

TEST(PairRoutes, RefuseForeignPeersAndHosts) {
  pairingToken = "AbCdEfGhIjKlMnOpQrStUv";
  // The handlers are called directly, without the router, so the same "/pair" target serves for
  // both.
  for (auto route : {&handlePair, &handleQR}) {
    Call local{Request(http::verb::get, "/pair", 11)};
    local.request.set(http::field::host, "127.0.0.1:8765");
    // The accepted request comes first, so that a refusal below can be put down to what that case
    // changes.
    auto ok = local.answer(route, "127.0.0.1");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->result(), http::status::ok);

    expectRefusal(local.answer(route, "192.0.2.7"), "foreign peer");
    expectRefusal(local.answer(route, "::ffff:192.0.2.7"), "foreign mapped peer");

    Call otherUser = local;
    otherUser.owner = std::optional<uid_t>(::geteuid() + 1);
    expectRefusal(otherUser.answer(route, "127.0.0.1"), "another account on the laptop");
    Call unknownUser = local;
    // This sets the outer optional to an empty inner one. Leaving `owner` unset would instead
    // stand for this program's own user, and the request would pass.
    unknownUser.owner = std::optional<uid_t>();
    expectRefusal(unknownUser.answer(route, "127.0.0.1"), "an owner that cannot be found");

    Call evil{Request(http::verb::get, "/pair", 11)};
    evil.request.set(http::field::host, "evil.example:8765");
    expectRefusal(evil.answer(route, "127.0.0.1"), "rebound name");

    // HTTP/1.0 does not require a Host header, but the routes refuse a request without one all the
    // same.
    Call noHost{Request(http::verb::get, "/pair", 10)};
    expectRefusal(noHost.answer(route, "127.0.0.1"), "no Host");

    Call twoHosts{Request(http::verb::get, "/pair", 11)};
    // insert adds a second field where set would replace the first. The acceptable value comes
    // first, so looking at the first Host alone would let this request through.
    twoHosts.request.insert(http::field::host, "127.0.0.1");
    twoHosts.request.insert(http::field::host, "evil.example");
    expectRefusal(twoHosts.answer(route, "127.0.0.1"), "two Host headers");
  }
}

TEST(PairRoutes, PageCarriesTheUrlAsTextAndImage) {
  pairingToken = "AbCdEfGhIjKlMnOpQrStUv";
  Call c{Request(http::verb::post, "/pair", 11)};
  c.request.set(http::field::host, "localhost");
  auto r = c.answer(&handlePair, "::1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result(), http::status::ok);
  EXPECT_EQ((*r)[http::field::content_type], "text/html; charset=utf-8");
  const std::string pairUrl = pairingURL(lanIP(), pairingToken.get());
  const std::string& body = r->body();
  EXPECT_NE(body.find("<p style=\"color:#555\">" + pairUrl + "</p>"), std::string::npos);
  EXPECT_NE(body.find("KOVI Tav v1.10</p>"), std::string::npos);
  EXPECT_EQ(body.find("{{"), std::string::npos);
  const std::string prefix = "<img src=\"data:image/png;base64,";
  size_t at = body.find(prefix);
  ASSERT_NE(at, std::string::npos);
  // Base64 has no quote character, so the next quote ends the image data.
  size_t end = body.find('"', at + prefix.size());
  std::string b64 = body.substr(at + prefix.size(), end - at - prefix.size());
  EXPECT_EQ(b64.size() % 4, 0u);
  EXPECT_EQ(body.substr(end, 27), "\" width=\"320\" height=\"320\">");
  std::string png(b64.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 0);
  // EVP_DecodeBlock returns three bytes for every four characters and counts padding as zero
  // bytes, so those are cut off: "QQ==" returns 3 and leaves 1. "==" is tested first because such
  // text also ends with "=".
  png.resize(static_cast<size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  // The page asks for 320 pixels and gets the 287 that whole modules allow; the width and height
  // attributes make the browser scale it up.
  EXPECT_EQ(png, *qrPNG(pairUrl, 320));
  EXPECT_EQ(test::zbarDecode(png, ".png"), pairUrl);

  Call q{Request(http::verb::head, "/qr.png", 11)};
  // The Host literal need not match the peer's address or family: each is checked on its own.
  q.request.set(http::field::host, "[::1]:8765");
  auto img = q.answer(&handleQR, "127.0.0.1");
  ASSERT_TRUE(img);
  EXPECT_EQ((*img)[http::field::content_type], "image/png");
  EXPECT_EQ(test::zbarDecode(img->body(), ".png"), pairUrl);
}

TEST(PairRoutes, RepliesCarryingTheTokenAreNotStored) {
  pairingToken = "AbCdEfGhIjKlMnOpQrStUv";
  for (auto route : {&handlePair, &handleQR}) {
    Call c{Request(http::verb::get, "/pair", 11)};
    c.request.set(http::field::host, "127.0.0.1:8765");
    auto r = c.answer(route, "127.0.0.1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->result(), http::status::ok);
    // operator[] shows only the first field of a name, so the count rules out a second
    // Cache-Control that says otherwise.
    EXPECT_EQ(r->count(http::field::cache_control), 1u);
    EXPECT_EQ((*r)[http::field::cache_control], "no-store");
  }
}

// The whole template is compared, so any change of wording or markup must be made here too.
// {{IMG}}, {{URL}} and {{VER}} are the places the page handler fills in.
TEST(PairRoutes, TemplateText) {
  EXPECT_EQ(pairTemplate,
            "<html><body style=\"font-family:sans-serif;text-align:center;padding:30px\">\n"
            "<h1>\xF0\x9F\x9B\x8B\xEF\xB8\x8F KOVI</h1>"
            "<p>Scan with your phone camera (Android / iOS):</p>{{IMG}}\n"
            "<p style=\"color:#555\">{{URL}}</p>"
            "<p>Phone &amp; laptop must be on the same Wi-Fi.<br>Don't share this QR with anyone.</p>"
            "<p style=\"color:#999;font-size:13px\">KOVI Tav v{{VER}}</p>"
            "</body></html>\n");
}

}  // namespace
}  // namespace kovi
