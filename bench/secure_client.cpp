// Picture client for bench/secure.sh: N pictures one after another over one
// keep-alive connection to kovi on 127.0.0.1:8765, either plain "/frame"
// requests or {"get":"frame"} records in a secure session on "/ws".
//
//   secure_client plain N TOKEN    GET /frame?token=TOKEN&w=960&q=52
//   secure_client secure N TOKEN   the same picture, sealed, over "/ws"
//
// Prints one line: "<mode> <frames> frames <seconds> s <bytes> jpeg-bytes/frame".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "secure/message.hpp"
#include "secure/noise.hpp"
#include "ws_client.hpp"

using namespace bench;

namespace {

// Sends the next request only once the whole body has been read, so each picture costs a full
// round trip. Returns the sum of the body sizes.
size_t plain(Socket& s, int frames, const std::string& token) {
  const std::string req = "GET /frame?token=" + token + "&w=960&q=52 HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n";
  size_t bytes = 0;
  for (int i = 0; i < frames; ++i) {
    s.send(req);
    std::string h = s.head();
    if (!h.starts_with("HTTP/1.1 200")) die("frame not 200");
    // Both spellings are 16 characters long, so the number starts at the same distance from either
    // match; strtoul stops at the line's end.
    size_t at = h.find("Content-Length: ");
    if (at == std::string::npos) at = h.find("content-length: ");
    if (at == std::string::npos) die("no length");
    size_t n = std::strtoul(h.c_str() + at + 16, nullptr, 10);
    // Exactly the body is consumed, which leaves the next response's status line at the front for
    // head().
    bytes += s.take(n).size();
  }
  return bytes;
}

// Upgrades the connection, does a two-message handshake as initiator, then asks for one picture at
// a time through the two directions split() yields.
size_t secureSession(Socket& s, int frames, const std::string& token) {
  s.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: kovi-nnpsk0\r\n\r\n");
  // head() takes bytes only up to the blank line; frames that arrived with it stay in pending for
  // serverFrame().
  if (!s.head().starts_with("HTTP/1.1 101")) die("no upgrade");
  using kovi::secure::Handshake;
  Handshake hs(Handshake::Role::initiator, kovi::secure::pskFromToken(token));
  s.send(frameOf(*hs.write()));
  if (!hs.read(serverFrame(s))) die("handshake");
  auto t = hs.split();
  if (!t) die("split");
  const std::string ask = kovi::secure::jsonInner(R"({"get":"frame","w":960,"q":52})");
  size_t bytes = 0;
  std::string sealed;
  for (int i = 0; i < frames; ++i) {
    sealed.clear();
    if (!t->send.seal({ask}, sealed)) die("seal");
    s.send(frameOf(sealed));
    auto plain = t->receive.open(serverFrame(s));
    if (!plain) die("picture does not open");
    auto inner = kovi::secure::readInner(*plain);
    if (!inner || inner->kind != kovi::secure::Kind::picture) die("not a picture");
    // Counts the JPEG alone, without the sealing or framing around it, to compare with plain's
    // body bytes.
    bytes += inner->jpeg.size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  clientName = "secure_client";
  if (argc != 4) {
    std::fprintf(stderr, "usage: secure_client plain|secure N TOKEN\n");
    return 2;
  }
  std::string mode = argv[1], token = argv[3];
  int frames = std::atoi(argv[2]);
  Socket s;
  // The connection is already up here, so connecting is not timed, but the upgrade and handshake
  // of secure mode are.
  auto t0 = std::chrono::steady_clock::now();
  size_t bytes = mode == "plain" ? plain(s, frames, token) : mode == "secure" ? secureSession(s, frames, token) : 0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // An unknown mode or an N of 0 also ends here, before the division by frames below.
  if (bytes == 0) die("no pictures");
  std::printf("%s %d frames %.4f s %zu jpeg-bytes/frame\n", mode.c_str(), frames, secs, bytes / frames);
}
