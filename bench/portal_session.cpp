// A headless KDE Plasma session (KWin, the desktop portal and its KDE
// backend, PipeWire) with the program in it on the portal path, for
// bench/touch.sh. KWin shares its monitor and the input without a dialog,
// so nothing needs answering. Prints "dir <runtime dir>" and "token <token>"
// once the program serves, then keeps everything up until its input ends.
// Usage: portal_session <kovi binary> [width height]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "http_client.hpp"
#include "kovi_process.hpp"
#include "portal_desktop.hpp"

int main(int argc, char** argv) {
  using namespace kovi::test;
  if (argc < 2) {
    std::fprintf(stderr, "usage: portal_session <kovi binary> [width height]\n");
    return 2;
  }
  int width = argc > 3 ? std::atoi(argv[2]) : 1920, height = argc > 3 ? std::atoi(argv[3]) : 1080;
  PortalDesktop kde(Desktop::kde, width, height);
  if (!kde.ok()) {
    std::fprintf(stderr, "the KDE session did not start (account kovitest?):\n%s\n", kde.log().c_str());
    return 1;
  }
  ProcessOptions options = kde.client({argv[1]});
  options.env["NO_COLOR"] = "1";
  KoviProcess kovi(options);
  if (!kovi.waitReady(std::chrono::seconds(30))) {
    std::fprintf(stderr, "the program did not start:\n%s%s\n%s\n", kovi.out().c_str(), kovi.err().c_str(),
                 kde.log().c_str());
    return 1;
  }
  std::string token = fetchPairingToken();
  if (token.empty()) {
    std::fprintf(stderr, "no pairing token\n");
    return 1;
  }
  std::printf("dir %s\ntoken %s\n", kde.runtimeDir().c_str(), token.c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
