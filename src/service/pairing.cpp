/*
 * Builds the address that carries the pairing token and shows it as a QR code, in the terminal at
 * start-up and over HTTP as a page or a bare PNG. Both forms are drawn from the same module grid,
 * which already includes its light border. The two routes run the same refusal check before they
 * touch the token: the peer's address, the Host header and the user owning the peer's socket must
 * all fit. The LAN address is looked up again for each request, so a changed network shows up on
 * reload.
 */
#include "service/pairing.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <qrcodegen.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/token.hpp"
#include "service/png.hpp"

namespace kovi {

// Empty until initConsoleColors runs, so text put together before that has no colour.
std::string ansiReset, ansiBold, ansiCyan, ansiGrey, ansiGreen;

// The last line has no line break: printStartup splits at breaks and would print an empty coloured
// row after a final one.
const std::string_view bannerArt =
    "██╗  ██╗ ██████╗ ██╗   ██╗██╗\n"
    "██║ ██╔╝██╔═══██╗██║   ██║██║\n"
    "█████╔╝ ██║   ██║██║   ██║██║\n"
    "██╔═██╗ ██║   ██║╚██╗ ██╔╝██║\n"
    "██║  ██╗╚██████╔╝ ╚████╔╝ ██║\n"
    "╚═╝  ╚═╝ ╚═════╝   ╚═══╝  ╚═╝";

// handlePair fills the {{...}} markers with plain text replacement, without HTML escaping.
const std::string_view pairTemplate =
    "<html><body style=\"font-family:sans-serif;text-align:center;padding:30px\">\n"
    "<h1>\U0001F6CB\uFE0F KOVI</h1>"
    "<p>Scan with your phone camera (Android / iOS):</p>{{IMG}}\n"
    "<p style=\"color:#555\">{{URL}}</p>"
    "<p>Phone &amp; laptop must be on the same Wi-Fi.<br>Don't share this QR with anyone.</p>"
    "<p style=\"color:#999;font-size:13px\">KOVI Tav v{{VER}}</p>"
    "</body></html>\n";

namespace {

struct IfAddrsFree {
  void operator()(ifaddrs* a) const { freeifaddrs(a); }
};

constexpr int quietZone = 4;

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, then a NUL,
  // hence the extra byte that the resize drops. Four input bytes need 4 * 2 + 1 = 9, and 8 remain.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The search resumes behind the inserted text, so a marker inside `with` is not expanded again.
// `marker` must not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view marker, std::string_view with) {
  for (size_t pos = text.find(marker); pos != std::string::npos;
       pos = text.find(marker, pos + with.size()))
    text.replace(pos, marker.size(), with);
}

bool isLoopback(const boost::asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.is_v6() && a.to_v6().is_loopback();
}

// A socket that accepts both families reports an IPv4 peer as ::ffff:a.b.c.d; without this step it
// would match neither the IPv4 loopback test nor an IPv4 interface.
boost::asio::ip::address unmapped(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

// Reads the interfaces afresh on each call, so addresses gained or lost while running count. If
// the list cannot be read the answer is no, which leads to a refusal.
bool isOwnAddress(const boost::asio::ip::address& a) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return false;
  std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
  for (ifaddrs* i = raw; i; i = i->ifa_next) {
    // An interface without an address is listed with a null pointer.
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET && a.is_v4()) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      // The interface record is in network byte order, to_uint in host order.
      if (ntohl(sin->sin_addr.s_addr) == a.to_v4().to_uint()) return true;
    } else if (i->ifa_addr->sa_family == AF_INET6 && a.is_v6()) {
      // Bytes only: a link-local peer's scope id need not match the
      // interface record's for it to be this machine's address.
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      auto bytes = a.to_v6().to_bytes();
      if (std::memcmp(bytes.data(), sin6->sin6_addr.s6_addr, 16) == 0) return true;
    }
  }
  return false;
}

// True for an empty string, which is how hostAllowed accepts a host without a port.
bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Peer rule and Host rule; the refusal when either fails.
std::optional<Response> refuseForeign(const Exchange& exchange) {
  const auto& req = exchange.request();
  auto hosts = req.equal_range(http::field::host);
  bool oneHost = hosts.first != hosts.second && std::next(hosts.first) == hosts.second;
  // The order matters: the Host value is read only after `oneHost` has shown that there is one. A
  // request with no Host or with several is refused.
  if (!peerOnLaptop(exchange.peer()) || !oneHost || !hostAllowed(hosts.first->value()))
    return plainError(http::status::forbidden, "forbidden");
  // Another account on the laptop, or a sandboxed program, is as foreign as
  // the network: only the user who started the program sees the token.
  if (auto owner = exchange.peerOwner(); !owner || *owner != ::geteuid())
    return plainError(http::status::forbidden, "forbidden");
  return std::nullopt;
}

}  // namespace

// Each failing step returns the loopback address, so the caller still gets a usable URL, though
// one that works only on the laptop.
std::string lanIP() {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return "127.0.0.1";
  // Connecting a UDP socket sends nothing; it only picks the outgoing
  // interface for the default route.
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &dst.sin_addr);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) return "127.0.0.1";
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // After the connect, the socket's local address is the one the kernel would send from.
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET)
    return "127.0.0.1";
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return "127.0.0.1";
  return text;
}

// The address goes in without brackets, so it has to be IPv4, as lanIP returns.
std::string pairingURL(std::string_view lanAddress, std::string_view token) {
  return "http://" + std::string(lanAddress) + ":" + std::to_string(listenPort) +
         "/#token=" + std::string(token);
}


void initConsoleColors() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor && *noColor) {
    ansiReset = ansiBold = ansiCyan = ansiGrey = ansiGreen = "";
    return;
  }
  ansiReset = "\x1b[0m";
  ansiBold = "\x1b[1m";
  ansiCyan = "\x1b[96m";
  ansiGrey = "\x1b[90m";
  ansiGreen = "\x1b[92m";
}

void printStartup(const std::string& url, std::string_view sessionLine) {
  initConsoleColors();
  std::string head = "\n";
  std::string_view art = bannerArt;
  while (true) {
    size_t nl = art.find('\n');
    head += "  " + ansiBold + ansiCyan + std::string(art.substr(0, nl)) + ansiReset + "\n";
    // Tested after the append, since the last line has no break behind it and must still be
    // printed.
    if (nl == std::string_view::npos) break;
    art.remove_prefix(nl + 1);
  }
  head += "     " + ansiGrey + "Control your laptop from your phone \u00B7 v" + std::string(appVersion) +
          ansiReset + "\n";
  head += "\n";
  head += "  1 \u00B7 Make sure your phone & laptop are on the same Wi-Fi\n";
  head += "  2 \u00B7 Scan this QR with your phone camera:\n";
  head += "\n";
  // Written out before the QR code, which prints itself; that is why the text is built in two
  // halves.
  printOut(head);
  printTerminalQR(url);
  std::string tail = "\n";
  if (!sessionLine.empty())
    tail += sessionLine;
  else if (!controlEnabled)
    tail += "[info] Mouse/keyboard control is not active on this machine (view-only mode).\n";
  tail += "  " + ansiGreen + "\u25CF" + ansiReset +
          " Running \u2014 Ctrl+C to stop. The QR changes every time the program restarts.\n";
  printOut(tail);
}

std::optional<std::vector<std::vector<bool>>> qrModules(std::string_view content) {
  // Byte mode, level M, the smallest version that holds the content; the
  // level is not raised where room is left, so the code stays as sparse as it can.
  std::vector<uint8_t> data(qrcodegen_BUFFER_LEN_MAX), qr(qrcodegen_BUFFER_LEN_MAX);
  // Must come before the copy, which would otherwise run past the buffer. Content that fits here
  // can still be too long for the largest version; the encoder then reports it.
  if (content.size() > data.size()) return std::nullopt;
  std::copy(content.begin(), content.end(), data.begin());
  if (!qrcodegen_encodeBinary(data.data(), content.size(), qr.data(), qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN,
                              qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, false))
    return std::nullopt;
  const int w = qrcodegen_getSize(qr.data()), n = w + 2 * quietZone;
  // Starts all light, so filling only the inner square leaves the quiet zone. The smallest code
  // has 21 modules a side, which makes 29 rows here.
  std::vector<std::vector<bool>> rows(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n)));
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      rows[static_cast<size_t>(y + quietZone)][static_cast<size_t>(x + quietZone)] = qrcodegen_getModule(qr.data(), x, y);
  return rows;
}

// Packs two module rows into one text line with half blocks, since a terminal cell is about twice
// as high as wide. 29 rows give 15 lines.
std::string terminalQR(const std::vector<std::vector<bool>>& modules) {
  std::string out;
  if (modules.empty()) return out;
  const size_t width = modules[0].size();
  // Anything outside the grid is light: with an odd number of rows, the last line has no lower
  // half.
  auto dark = [&](size_t row, size_t col) {
    return row < modules.size() && col < modules[row].size() && modules[row][col];
  };
  for (size_t r = 0; r < modules.size(); r += 2) {
    out += "   ";
    for (size_t c = 0; c < width; ++c) {
      bool up = dark(r, c), down = dark(r + 1, c);
      out += up && down ? "\u2588" : up ? "\u2580" : down ? "\u2584" : " ";
    }
    out += '\n';
  }
  return out;
}

// If the URL cannot be encoded, nothing is printed and the start-up text goes on.
void printTerminalQR(const std::string& url) {
  auto modules = qrModules(url);
  if (!modules || modules->empty()) return;
  printOut(terminalQR(*modules));
}

// `size` is a target, not the exact width: modules are scaled by a whole factor so that all come
// out equally wide. At 320, a 37-module grid gets factor 8 and is 296 pixels wide; a grid larger
// than `size` keeps one pixel per module and exceeds it.
std::optional<std::string> qrPNG(std::string_view content, int size) {
  auto modules = qrModules(content);
  if (!modules || modules->empty()) return std::nullopt;
  const size_t n = (*modules)[0].size(), h = modules->size();
  int whole = size / static_cast<int>(n);
  const size_t factor = whole < 1 ? 1 : static_cast<size_t>(whole);
  const size_t outW = n * factor, outH = h * factor;

  // One grey byte per pixel: black and white need nothing more.
  std::vector<unsigned char> pixels(outW * outH);
  for (size_t y = 0; y < outH; ++y)
    for (size_t x = 0; x < outW; ++x) {
      const auto& row = (*modules)[y / factor];
      size_t mx = x / factor;
      pixels[y * outW + x] = mx < row.size() && row[mx] ? 0 : 255;
    }

  return encodePNG(static_cast<uint32_t>(outW), static_cast<uint32_t>(outH), PngPixels::gray, pixels);
}

// A browser on the laptop that opens the LAN address arrives from that address, not from loopback,
// so both are accepted.
bool peerOnLaptop(const boost::asio::ip::address& peer) {
  auto a = unmapped(peer);
  return isLoopback(a) || isOwnAddress(a);
}

bool hostAllowed(std::string_view host) {
  std::string_view name = host, port;
  // IPv6 literals come in brackets: "[::1]:8765" gives the name "::1" and the port "8765".
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    in6_addr a6;
    if (!allDigits(port) || ::inet_pton(AF_INET6, std::string(name).c_str(), &a6) != 1) return false;
    return true;
  }
  // A bare "::1" splits into an empty name and the port ":1", which the digit test refuses.
  if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (!allDigits(port)) return false;
  if (equalsNoCase(name, "localhost")) return true;
  in_addr a4;
  // inet_pton takes only four full decimal parts, so short forms such as "127.1" are refused, as
  // is an empty name.
  return ::inet_pton(AF_INET, std::string(name).c_str(), &a4) == 1;
}

std::optional<Response> handlePair(Exchange& exchange) {
  if (auto refusal = refuseForeign(exchange)) return refusal;
  std::string url = pairingURL(lanIP(), pairingToken.get());
  std::string img;
  // Without a QR image the page shows the address as text in its place, so pairing by typing it
  // still works.
  if (auto png = qrPNG(url, 320))
    img = "<img src=\"data:image/png;base64," + base64(*png) + "\" width=\"320\" height=\"320\">";
  else
    img = "<p>" + url + "</p>";
  std::string page(pairTemplate);
  replaceAll(page, "{{IMG}}", img);
  replaceAll(page, "{{URL}}", url);
  replaceAll(page, "{{VER}}", appVersion);
  Response res = okReply("text/html; charset=utf-8", std::move(page));
  res.set(http::field::cache_control, "no-store");  // carries the token
  return res;
}

std::optional<Response> handleQR(Exchange& exchange) {
  if (auto refusal = refuseForeign(exchange)) return refusal;
  auto png = qrPNG(pairingURL(lanIP(), pairingToken.get()), 320);
  // An image route has no text to fall back on, so this failure is an error reply.
  if (!png) return plainError(http::status::internal_server_error, "qr failed");
  Response res = okReply("image/png", std::move(*png));
  res.set(http::field::cache_control, "no-store");  // carries the token
  return res;
}

}  // namespace kovi
