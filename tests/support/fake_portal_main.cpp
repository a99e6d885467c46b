// The fake portal as a program of its own, for the release's checks on
// clean systems (tests/dist): fake_portal <bus address>; answers as GNOME's
// portal does, prints "ready" once it serves, and serves until killed.
#include <unistd.h>

#include <cstdio>

#include "fake_portal.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kovi::test::FakePortal portal(argv[1], {});
  if (!portal.ok()) return 1;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) ::pause();
}
